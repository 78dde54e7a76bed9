#pragma once
// Reading big-endian integers and fixed-size blocks from the front of a byte
// range, as binary file headers store them. Every read advances the cursor
// and throws std::runtime_error "Wrong data" when fewer bytes remain than it
// needs, so a short file can never be read past its end.
#include <QByteArray>
#include <QtGlobal>

class ByteCursor {
public:
    // The data must outlive the cursor.
    explicit ByteCursor(const QByteArray &data);
    explicit ByteCursor(QByteArray &&) = delete;

    int remaining() const { return static_cast<int>(end_ - position_); }

    // The next `size` bytes; advances past them.
    const uchar *take(int size);

private:
    const uchar *position_;
    const uchar *end_;
};

quint8 readByte(ByteCursor &cursor);
quint16 readBigEndian16(ByteCursor &cursor);
quint32 readBigEndian32(ByteCursor &cursor);
quint64 readBigEndian64(ByteCursor &cursor);
// A copy of the next `size` bytes.
QByteArray readBlock(ByteCursor &cursor, int size);
