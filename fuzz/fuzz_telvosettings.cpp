// A hand-damaged "telvo.ini": the bytes become the file (under a name never used before, as
// the store caches files by size and time), then every key is read through the typed layer.
#include "telvosettings.h"

#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QStringList>
#include <QVariant>

#include <unistd.h>

namespace
{
QString g_dir;
int g_serial = 0;

// An odd first byte: the bytes are the file as they are. Otherwise each line's first byte
// names a key and the rest is its value, so that damaged values reach every key.
QByteArray iniText(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), int(size));
    if (raw.isEmpty() || (raw[0] & 1))
        return raw;
    const QMetaEnum keys = QMetaEnum::fromType<TelvoSettings::Key>();
    QByteArray text = (raw[0] & 2) ? QByteArray("[General]\n") : QByteArray();
    for (const QByteArray &line : raw.mid(1).split('\n')) {
        if (line.isEmpty())
            continue;
        const uint8_t pick = uint8_t(line[0]);
        text += TelvoSettings::keyName(TelvoSettings::Key(keys.value(int(pick % uint8_t(keys.keyCount()))))).toLatin1() + '=' + line.mid(1) + '\n';
    }
    return text;
}
} // namespace

// No application object: the screen-dependent defaults then take their no-screen values.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_dir = QDir::tempPath() + QStringLiteral("/fuzz_telvosettings_%1").arg(getpid());
    QDir().mkpath(g_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = g_dir + QStringLiteral("/t%1.ini").arg(++g_serial);
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(iniText(data, size));
    }
    {
        TelvoSettings settings(name, nullptr);
        const QMetaEnum keys = QMetaEnum::fromType<TelvoSettings::Key>();
        for (int i = 0; i < keys.keyCount(); ++i) {
            const auto key = TelvoSettings::Key(keys.value(i));
            const QVariant v = settings.value(key);
            // The typed layer always answers in the key's own type.
            const QVariant::Type expected = TelvoSettings::defaultValue(key).type();
            if (v.type() != expected)
                __builtin_trap();
        }
    }
    QFile::remove(name);
    return 0;
}
