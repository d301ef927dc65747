#include "textcodec.h"

#include <QTextCodec>

QString textFromBytes(const QByteArray &bytes, const char *codePage)
{
    QByteArray copy = bytes;
    copy.replace('\0', ' ');
    QTextCodec *codec = QTextCodec::codecForName(codePage);
    const QString text = codec ? codec->toUnicode(copy) : QString::fromLatin1(copy);
    return text.trimmed();
}

QByteArray bytesFromText(const QString &text, const char *codePage)
{
    QTextCodec *codec = QTextCodec::codecForName(codePage);
    return codec ? codec->fromUnicode(text) : text.toLatin1();
}
