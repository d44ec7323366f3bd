#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tavlimo::test {

// Sets (or, with none, unsets) environment variables of this process for its own life, and
// puts back what was there before. Programs the code under test starts inherit them.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }

    ScopedEnvironment& set(const char* name, std::optional<QString> value)
    {
        saved_.emplace_back(QByteArray(name), qEnvironmentVariableIsSet(name)
                                                   ? std::optional<QByteArray>(qgetenv(name))
                                                   : std::nullopt);
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
        return *this;
    }

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

} // namespace tavlimo::test
