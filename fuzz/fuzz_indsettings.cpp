// A hand-damaged "indicator<N>.ini", written to a fresh name each time (the store caches files
// by size and time); every key is read and converted as the indicator converts it.
#include "indsettings.h"

#include <QDir>
#include <QFile>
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
    QByteArray text = (raw[0] & 2) ? QByteArray("[General]\n") : QByteArray();
    for (const QByteArray &line : raw.mid(1).split('\n')) {
        if (line.isEmpty())
            continue;
        const uint8_t pick = uint8_t(line[0]);
        text += IndSettings::keyName(pick % (IndSettings::AutoSavePeriod + 1)).toLatin1() + '=' + line.mid(1) + '\n';
    }
    return text;
}
} // namespace

// No application object: the screen-dependent defaults then take their no-screen values.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_dir = QDir::tempPath() + QStringLiteral("/fuzz_indsettings_%1").arg(getpid());
    QDir().mkpath(g_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = g_dir + QStringLiteral("/indicator%1.ini").arg(++g_serial);
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(iniText(data, size));
    }
    {
        IndSettings settings(name);
        for (int k = -1; k <= IndSettings::AutoSavePeriod + 1; ++k) {
            const QVariant v = settings.value(k);
            v.toInt();
            v.toDouble();
            v.toBool();
            v.toString();
            v.toStringList();
        }
    }
    QFile::remove(name);
    return 0;
}
