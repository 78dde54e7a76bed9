/*
 * Turns a tree of registry keys into JSON and back, and finds, adds and removes keys and values in
 * it. The order given by compareNames holds the tree together: names equal in it are the same
 * name, and subkey() searches by halves, so subkey lists must stay sorted by it. Reading also goes
 * through subkey() and setValue(), so a file listing its keys in another order still loads sorted.
 */
#include "platform/registry/hive.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace registry {

namespace {

// Where one name begins the other, the shorter comes first: "ab" sorts before "ABC". The casts
// keep UTF-8 bytes above 127 from reaching toupper as negative values, which it does not accept.
int compareNames(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = std::toupper(static_cast<unsigned char>(a[i]));
        const int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QString qText(const std::string &utf8) { return QString::fromStdString(utf8); }

QJsonObject keyToJson(const HiveKey &key) {
    QJsonObject object;
    object.insert("name", qText(key.name));
    if (!key.values.empty()) {
        QJsonArray values;
        for (const HiveValue &value : key.values) {
            QJsonObject v;
            v.insert("name", qText(value.name));
            v.insert("type", static_cast<qint64>(value.type));
            // Hex carries bytes that JSON text could not, such as zeros: "ab" with its terminating
            // zero becomes 616200.
            v.insert("data", QString::fromLatin1(QByteArray::fromStdString(value.data).toHex()));
            values.append(v);
        }
        object.insert("values", values);
    }
    if (!key.subkeys.empty()) {
        QJsonArray subkeys;
        for (const HiveKey &subkey : key.subkeys) subkeys.append(keyToJson(subkey));
        object.insert("subkeys", subkeys);
    }
    QJsonArray deny;
    if (key.denyOpen) deny.append("open");
    if (key.denyDelete) deny.append("delete");
    if (!deny.isEmpty()) object.insert("deny", deny);
    return object;
}

HiveKey keyFromJson(const QJsonObject &object) {
    HiveKey key;
    key.name = object.value("name").toString().toStdString();
    for (const QJsonValue &entry : object.value("values").toArray()) {
        const QJsonObject v = entry.toObject();
        const QString hex = v.value("data").toString();
        const QByteArray data = QByteArray::fromHex(hex.toLatin1());
        // A missing type reads as -1 and is refused, as are 1.5 and numbers beyond 32 bits. The
        // range is tested before the cast, which is undefined for a double out of range. fromHex
        // skips characters that are not hex digits, so the data is encoded again and compared to
        // catch them.
        const double type = v.value("type").toDouble(-1);
        if (type < 0 || type > 0xFFFFFFFFu || type != static_cast<double>(static_cast<DWORD>(type)) ||
            data.toHex() != hex.toLatin1().toLower())
            throw HiveFileError("a value of key \"" + key.name + "\" has no type or no hexadecimal data");
        key.setValue({v.value("name").toString().toStdString(), static_cast<DWORD>(type), data.toStdString()});
    }
    for (const QJsonValue &entry : object.value("subkeys").toArray()) {
        HiveKey subkey = keyFromJson(entry.toObject());
        // No key path could reach a name with a backslash, and a name repeated in another case
        // would overwrite the earlier key below.
        if (subkey.name.empty() || subkey.name.find('\\') != std::string::npos || key.findSubkey(subkey.name))
            throw HiveFileError("key \"" + key.name + "\" has a subkey without a valid, unique name");
        // subkey() makes an empty key at its sorted place, which the one just read then fills.
        HiveKey &slot = key.subkey(subkey.name);
        slot = std::move(subkey);
    }
    for (const QJsonValue &mark : object.value("deny").toArray()) {
        if (mark.toString() == "open") key.denyOpen = true;
        if (mark.toString() == "delete") key.denyDelete = true;
    }
    return key;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) { return compareNames(a, b) == 0; }

HiveKey *HiveKey::findSubkey(std::string_view subkeyName) {
    for (HiveKey &key : subkeys)
        if (sameName(key.name, subkeyName)) return &key;
    return nullptr;
}

const HiveValue *HiveKey::findValue(std::string_view valueName) const {
    for (const HiveValue &value : values)
        if (sameName(value.name, valueName)) return &value;
    return nullptr;
}

HiveKey &HiveKey::subkey(const std::string &subkeyName) {
    // Finds the first name not below the wanted one: either the key itself or the place to insert
    // it. Inserting may move the siblings, so pointers to them do not survive the call.
    auto at = std::lower_bound(subkeys.begin(), subkeys.end(), subkeyName,
                               [](const HiveKey &key, const std::string &n) { return compareNames(key.name, n) < 0; });
    if (at != subkeys.end() && sameName(at->name, subkeyName)) return *at;
    HiveKey added;
    added.name = subkeyName;
    return *subkeys.insert(at, std::move(added));
}

void HiveKey::setValue(HiveValue value) {
    // A replaced value keeps its place but takes the new spelling of the name; a new one goes
    // last, as values are not sorted.
    for (HiveValue &existing : values) {
        if (sameName(existing.name, value.name)) {
            existing = std::move(value);
            return;
        }
    }
    values.push_back(std::move(value));
}

void HiveKey::removeSubkey(std::string_view subkeyName) {
    subkeys.erase(std::remove_if(subkeys.begin(), subkeys.end(),
                                 [&](const HiveKey &key) { return sameName(key.name, subkeyName); }),
                  subkeys.end());
}

std::optional<std::vector<std::string>> splitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    if (path.empty()) return parts;
    std::size_t begin = 0;
    for (;;) {
        // For a path ending in a backslash, begin reaches the path's size, where substr still
        // gives an empty part, and the path is refused.
        const std::size_t end = path.find('\\', begin);
        const std::string_view part = path.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (part.empty()) return std::nullopt;
        parts.emplace_back(part);
        if (end == std::string_view::npos) return parts;
        begin = end + 1;
    }
}

HiveKey loadHive(const std::string &path) {
    QFile file(QString::fromStdString(path));
    if (!file.exists()) return HiveKey{};
    if (!file.open(QIODevice::ReadOnly)) throw HiveFileError("cannot read " + path);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw HiveFileError(path + " holds no registry hive");
    HiveKey root = keyFromJson(document.object());
    // The root's name is not part of any key path, so one given in the file is dropped.
    root.name.clear();
    return root;
}

void saveHive(const std::string &path, const HiveKey &root) {
    const QByteArray text = QJsonDocument(keyToJson(root)).toJson(QJsonDocument::Indented);
    // The new file lies in the same folder because rename replaces a file in one step only within
    // one file system.
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw HiveFileError("cannot create " + part);
    qint64 done = 0;
    // One write may take only part of the text, so the loop goes on from what was taken.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    // A file left over with wider rights gets the owner's only.
    const bool complete = done == text.size() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    // The rename comes only after the data has been synced, so an incomplete file never takes the
    // hive's name. On failure the old hive stays and the new file is removed.
    if (!complete || ::rename(part.c_str(), path.c_str()) != 0) {
        ::unlink(part.c_str());
        throw HiveFileError("cannot write " + path);
    }
}

}  // namespace registry
