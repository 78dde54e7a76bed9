#include "files/byte_cursor.h"

#include <QtEndian>

#include <stdexcept>

ByteCursor::ByteCursor(const QByteArray &data)
    : position_(reinterpret_cast<const uchar *>(data.constData())), end_(position_ + data.size())
{
}

const uchar *ByteCursor::take(int size)
{
    if (size < 0 || remaining() < size)
        throw std::runtime_error("Wrong data");
    const uchar *taken = position_;
    position_ += size;
    return taken;
}

quint8 readByte(ByteCursor &cursor)
{
    return *cursor.take(1);
}

// qFromBigEndian works on unsigned bytes: shifting QByteArray's signed chars
// would smear the sign bit of bytes from 0x80 up across the value.
quint16 readBigEndian16(ByteCursor &cursor)
{
    return qFromBigEndian<quint16>(cursor.take(2));
}

quint32 readBigEndian32(ByteCursor &cursor)
{
    return qFromBigEndian<quint32>(cursor.take(4));
}

quint64 readBigEndian64(ByteCursor &cursor)
{
    return qFromBigEndian<quint64>(cursor.take(8));
}

QByteArray readBlock(ByteCursor &cursor, int size)
{
    return QByteArray(reinterpret_cast<const char *>(cursor.take(size)), size);
}
