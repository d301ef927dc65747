#include "secretfile.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QFileInfo>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
QByteArray firstLine(const QByteArray &content)
{
    int end = content.indexOf('\n');
    QByteArray line = end < 0 ? content : content.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
} // namespace

bool SecretFile::read(const QString &path, QByteArray *secret, QString *why)
{
    secret->clear();
    if (path.isEmpty()) {
        *why = QStringLiteral("файл пароля не указан");
        return false;
    }
#ifdef Q_OS_WIN
    // The profile directory's access list is what guards a file there.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("файл пароля %1 не читается").arg(path);
        return false;
    }
    const QByteArray content = file.read(MaxSize + 1);
#else
    // Checked on the opened descriptor, so the file cannot be swapped between check and read.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = QStringLiteral("файл пароля %1 не читается: %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("%1 не является обычным файлом").arg(path);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        *why = QStringLiteral("файл пароля %1 принадлежит другому пользователю").arg(path);
        return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        *why = QStringLiteral("файл пароля %1 доступен не только владельцу (нужны права 600)")
                   .arg(path);
        return false;
    }
    QByteArray content;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buffer, int(n));
        if (content.size() > MaxSize)
            break;
    }
    ::close(fd);
#endif
    if (content.size() > MaxSize) {
        *why = QStringLiteral("файл пароля %1 слишком велик").arg(path);
        return false;
    }
    *secret = firstLine(content);
    why->clear();
    return true;
}
