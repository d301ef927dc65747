#pragma once

// Hand-edited INI files in UTF-8. The settings store, without a codec, writes every non-ASCII
// character as a \x escape (which every version of the program reads) and reads raw bytes as
// Latin-1, so a name typed into the file in an editor came back as "Ð\u0092Ð°Ð»". Giving the
// store a UTF-8 codec would read such files, but it then writes raw UTF-8, which older
// versions misread, and drops characters outside the BMP. So the store keeps writing escapes,
// and what a hand edit left in raw UTF-8 is decoded once after the file is opened and put
// back into the store, which writes it as escapes with its next save.
//
// Header-only: both settings files use it, and the fuzz targets build them on their own.

#include <QFile>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTextCodec>
#include <QVariant>

namespace iniutf8
{

// The keys whose lines hold raw bytes above 0x7F: only a hand edit puts them there, as the
// store escapes all it writes. Keys in a section other than the general one get the section as
// their group, as the store names them. *bom tells whether the file starts with a UTF-8 mark.
inline QSet<QString> handEditedKeys(const QString &fileName, bool *bom)
{
    *bom = false;
    QSet<QString> keys;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    *bom = file.peek(3) == QByteArray("\xEF\xBB\xBF");
    QString group;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(1 << 20).trimmed();
        if (line.startsWith('[')) {
            const int end = line.indexOf(']');
            group = QString::fromLatin1(line.mid(1, end - 1)).trimmed();
            if (group.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                group.clear();
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        bool raw = false;
        for (const char c : line)
            raw = raw || uchar(c) >= 0x80;
        if (!raw)
            continue;
        const QString key = QString::fromLatin1(line.left(eq)).trimmed();
        keys.insert(group.isEmpty() ? key : group + QLatin1Char('/') + key);
    }
    return keys;
}

// The length of the well-formed UTF-8 sequence that starts at text[i] when every character
// is taken as a byte (Latin-1), 0 when none starts there.
inline int sequenceAt(const QString &text, int i, uint *codePoint)
{
    const auto byte = [&](int k) -> int {
        if (k >= text.size() || text.at(k).unicode() > 0xFF)
            return -1;
        return text.at(k).unicode();
    };
    const int b0 = byte(i);
    int len = 0;
    uint cp = 0;
    int lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = uint(b0 & 0x1F);
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = uint(b0 & 0x0F);
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        else if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = uint(b0 & 0x07);
        if (b0 == 0xF0)
            lo = 0x90; // overlong
        else if (b0 == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    for (int k = 1; k < len; ++k) {
        const int b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return 0;
        cp = (cp << 6) | uint(b & 0x3F);
    }
    *codePoint = cp;
    return len;
}

// Every well-formed UTF-8 sequence among the characters the store read as Latin-1 becomes the
// character it encodes; anything else (an escaped character, a byte that is no UTF-8) stays.
inline QString decodedText(const QString &text)
{
    QString out;
    int i = 0;
    while (i < text.size()) {
        uint cp = 0;
        const int len = sequenceAt(text, i, &cp);
        if (len == 0) {
            if (!out.isNull())
                out.append(text.at(i));
            ++i;
            continue;
        }
        if (out.isNull()) {
            out.reserve(text.size());
            out = text.left(i);
        }
        if (QChar::requiresSurrogates(cp)) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(ushort(cp)));
        }
        i += len;
    }
    return out.isNull() ? text : out;
}

inline QVariant decodedValue(const QVariant &v)
{
    if (v.type() == QVariant::String)
        return decodedText(v.toString());
    if (v.type() == QVariant::StringList) {
        QStringList list = v.toStringList();
        for (QString &entry : list)
            entry = decodedText(entry);
        return list;
    }
    return v;
}

// After the store opened fileName: decodes what a hand edit wrote in raw UTF-8, key by key, so
// the program's own escapes elsewhere stay as they are.
inline void adoptHandEdits(QSettings *settings, const QString &fileName)
{
    bool bom = false;
    const QSet<QString> edited = handEditedKeys(fileName, &bom);
    if (edited.isEmpty() && !bom)
        return;
    const QStringList keys = settings->allKeys();
    // The store takes a mark for UTF-8 and has read the values so; left so, it would write
    // raw UTF-8 from now on.
    if (bom)
        settings->setIniCodec(static_cast<QTextCodec *>(nullptr));
    // An editor's mark stuck to the first key's name.
    static const QString mark = QStringLiteral("\u00EF\u00BB\u00BF");
    for (const QString &key : keys) {
        const QVariant v = settings->value(key);
        const QVariant decoded = !bom && edited.contains(key) ? decodedValue(v) : v;
        if (key.startsWith(mark) && key.size() > mark.size()) {
            const QString bare = key.mid(mark.size());
            settings->remove(key);
            if (!settings->contains(bare))
                settings->setValue(bare, decoded);
        } else if (decoded != v) {
            settings->setValue(key, decoded);
        }
    }
}

} // namespace iniutf8
