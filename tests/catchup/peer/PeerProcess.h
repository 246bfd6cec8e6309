#pragma once

// A catchup_peer process (one participant of a session, driven line by
// line) as the tests and the benchmark start it: its own program folder,
// commands written to it, answers waited for by their first word.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

class PeerProcess
{
public:
    PeerProcess(const QString &name, const std::string &target)
    {
        m_dir.setAutoRemove(true);
        m_process.setProgram(QStringLiteral(CATCHUP_PEER));
        m_process.setArguments({m_dir.path(), name, QString::fromStdString(target)});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_started = m_process.waitForStarted(10000) && !Expect("ready", 20000).empty();
    }
    ~PeerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    bool Started() const { return m_started; }

    void Send(const std::string &line) { m_process.write((line + "\n").c_str()); }

    // The next line that begins with `prefix` (other lines are kept for
    // later), or "" after `timeoutMs`.
    std::string Expect(const std::string &prefix, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (auto it = m_lines.begin(); it != m_lines.end(); ++it)
                if (it->rfind(prefix, 0) == 0) {
                    std::string line = *it;
                    m_lines.erase(it);
                    return line;
                }
            const int left = timeoutMs - static_cast<int>(clock.elapsed());
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(std::min(left, 200));
            while (m_process.canReadLine())
                m_lines.push_back(m_process.readLine().trimmed().toStdString());
        }
    }

    std::string Ask(const std::string &command, const std::string &prefix, int timeoutMs = 20000)
    {
        Send(command);
        return Expect(prefix, timeoutMs);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    std::vector<std::string> m_lines;
    bool m_started = false;
};

