#include "textcodec.h"

#include <QTextCodec>

namespace
{
// Finding a code page by name searches the converter's alias tables, which costs far more than
// decoding a short field; the callers name the same page on every call. Qt keeps each codec
// for the life of the program, so the pointer stays valid.
QTextCodec *codecFor(const char *codePage)
{
    thread_local QByteArray name;
    thread_local QTextCodec *codec = nullptr;
    if (!codec || name != codePage) {
        codec = QTextCodec::codecForName(codePage);
        name = codePage;
    }
    return codec;
}
} // namespace

QString textFromBytes(const QByteArray &bytes, const char *codePage)
{
    QByteArray copy = bytes;
    copy.replace('\0', ' ');
    QTextCodec *codec = codecFor(codePage);
    const QString text = codec ? codec->toUnicode(copy) : QString::fromLatin1(copy);
    return text.trimmed();
}

QByteArray bytesFromText(const QString &text, const char *codePage)
{
    QTextCodec *codec = codecFor(codePage);
    return codec ? codec->fromUnicode(text) : text.toLatin1();
}
