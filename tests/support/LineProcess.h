#pragma once

// A helper program that the tests and benchmarks drive line by line: started
// with its arguments and environment, it says `ready` once it can be talked
// to; commands are written to it and its answers waited for by their first
// words. On the way out it is told `farewell` (if any) and its input is
// closed, which ends it; only one that does not end is killed.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

class LineProcess
{
public:
    LineProcess() = default;
    LineProcess(const LineProcess &) = delete;
    LineProcess &operator=(const LineProcess &) = delete;
    virtual ~LineProcess() { Stop(); }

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

    // Tells the program to end without waiting for it: a test that ends
    // several lets them end side by side.
    void Farewell()
    {
        if (m_farewellSaid || m_process.state() == QProcess::NotRunning)
            return;
        m_farewellSaid = true;
        if (!m_farewell.empty())
            Send(m_farewell);
        m_process.closeWriteChannel();
    }

protected:
    void Start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
               std::string farewell)
    {
        m_farewell = std::move(farewell);
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_started = m_process.waitForStarted(10000) && !Expect("ready", 20000).empty();
    }

    // A derived class whose members the program uses (its folder) stops it
    // in its own destructor, before they go.
    void Stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        Farewell();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

private:
    QProcess m_process;
    std::vector<std::string> m_lines;
    std::string m_farewell;
    bool m_started = false;
    bool m_farewellSaid = false;
};
