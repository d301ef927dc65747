#include "searchprogress.h"

void SearchProgress::begin()
{
    m_running = true;
    m_stopping = false;
    m_step.clear();
    emit changed();
}

void SearchProgress::setStep(const QString &text)
{
    if (!m_running || text == m_step)
        return;
    m_step = text;
    emit changed();
}

void SearchProgress::end()
{
    if (!m_running)
        return;
    m_running = false;
    m_stopping = false;
    m_step.clear();
    emit changed();
}

void SearchProgress::stop()
{
    if (!m_running || m_stopping)
        return;
    m_stopping = true;
    emit changed();
    emit stopRequested();
}
