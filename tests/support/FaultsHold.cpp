#include "FaultsHold.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FaultsHold::FaultsHold(const QString& faultsPath) : m_path(faultsPath)
{
    QFile::remove(m_path);
    m_holding = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
}

FaultsHold::~FaultsHold()
{
    release();
}

bool FaultsHold::callWaiting()
{
    if (!m_holding)
        return false;
    if (m_fd < 0)
        // Opens only while a reader has the pipe open; kept, since closing it would end the reader's wait.
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
    return m_fd >= 0;
}

void FaultsHold::release(const QByteArray& plan)
{
    if (!m_holding)
        return;
    const QByteArray path = QFile::encodeName(m_path);
    // Without a reader waiting nobody is held: the pipe just goes.
    const int fd = m_fd >= 0 ? m_fd : ::open(path.constData(), O_WRONLY | O_NONBLOCK);
    m_holding = false;
    m_fd = -1;
    ::unlink(path.constData());
    if (fd < 0)
        return;
    // Back to blocking writes: the reader takes the whole plan, then sees the end.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    qint64 written = 0;
    while (written < plan.size()) {
        const ssize_t n = ::write(fd, plan.constData() + written, size_t(plan.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}
