#include "serialaccess.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <QFile>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef Q_OS_WIN
namespace {
QString groupName(gid_t gid)
{
    const group *g = ::getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}
} // namespace
#endif

QVector<SerialAccess::Blocked> SerialAccess::blocked(const QStringList &paths)
{
    QVector<Blocked> result;
#ifndef Q_OS_WIN
    for (const QString &path : paths) {
        const QByteArray native = QFile::encodeName(path);
        if (::access(native.constData(), R_OK | W_OK) == 0 || errno != EACCES)
            continue; // open, or gone: the search says what it finds
        struct stat st;
        if (::stat(native.constData(), &st) != 0)
            continue;
        Blocked b{path, QString()};
        if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
            b.group = groupName(st.st_gid);
        result.append(b);
    }
#else
    Q_UNUSED(paths)
#endif
    return result;
}

QString SerialAccess::userName()
{
#ifndef Q_OS_WIN
    if (const passwd *pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

QStringList SerialAccess::databaseGroups()
{
    QStringList names;
#ifndef Q_OS_WIN
    const passwd *pw = ::getpwuid(::geteuid());
    if (!pw)
        return names;
    const QByteArray user(pw->pw_name);
    const gid_t primary = pw->pw_gid;
    int count = 64;
    QVector<gid_t> gids(count);
    while (::getgrouplist(user.constData(), primary, gids.data(), &count) < 0 &&
           count > gids.size() && count < 65536)
        gids.resize(count);
    for (int i = 0; i < qMin(count, gids.size()); ++i)
        names << groupName(gids[i]);
#endif
    return names;
}

QString SerialAccess::notice(const QVector<Blocked> &blocked, const QString &user,
                             const QStringList &databaseGroups)
{
    if (blocked.isEmpty())
        return QString();
    QStringList paths, toJoin, joined;
    bool ownerOnly = false;
    for (const Blocked &b : blocked) {
        paths << b.path;
        if (b.group.isEmpty())
            ownerOnly = true;
        else if (databaseGroups.contains(b.group))
            joined << b.group;
        else
            toJoin << b.group;
    }
    paths.removeDuplicates();
    toJoin.removeDuplicates();
    joined.removeDuplicates();

    const bool one = paths.size() == 1;
    QString text = (one ? QStringLiteral("Нет доступа к последовательному порту %1: датчики на нём "
                                         "не будут найдены.")
                        : QStringLiteral("Нет доступа к последовательным портам %1: датчики на "
                                         "них не будут найдены."))
                       .arg(paths.join(QStringLiteral(", ")));
    if (!toJoin.isEmpty())
        text += ((one ? QStringLiteral("\nПорт принадлежит группе %1, ")
                      : QStringLiteral("\nПорты принадлежат группе %1, ")) +
                 QStringLiteral("а пользователь %2 в неё не входит. Добавьте его в группу "
                                "командой\n"
                                "    sudo usermod -aG %1 %2\n"
                                "и войдите в систему заново."))
                    .arg(toJoin.join(QLatin1Char(',')), user);
    if (!joined.isEmpty())
        text += QStringLiteral("\nПользователь %1 уже включён в группу %2, но это вступит в силу "
                               "после нового входа в систему: выйдите и войдите заново.")
                    .arg(user, joined.join(QLatin1Char(',')));
    if (ownerOnly && toJoin.isEmpty() && joined.isEmpty())
        text += one ? QStringLiteral("\nПрава на этот порт есть только у его владельца: "
                                     "обратитесь к администратору компьютера.")
                    : QStringLiteral("\nПрава на эти порты есть только у их владельца: "
                                     "обратитесь к администратору компьютера.");
    return text;
}

QString SerialAccess::noticeFor(const QStringList &paths)
{
    const QVector<Blocked> b = blocked(paths);
    return b.isEmpty() ? QString() : notice(b, userName(), databaseGroups());
}
