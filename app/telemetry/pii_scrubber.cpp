#include "app/telemetry/pii_scrubber.h"

#include "app/core/utils/path_manager.h"
#include "app/core/utils/unicode_text.h"
#include "app/telemetry/identifier_scrubber.h"
#include "app/telemetry/scrub_patterns.h"

#include <QRegularExpression>
#include <QStringList>

namespace tavlimo::telemetry {

namespace {

using scrub_patterns::compile;
using scrub_patterns::replaceAll;

// Compiled once, used from every scrub.
struct Patterns {
    QRegularExpression singleQuoted = compile(R"('([^'\r\n]*)')");
    QRegularExpression doubleQuoted = compile(R"re("([^"\r\n]*)")re");
    QRegularExpression pathLike = compile(
        // any URL
        R"([A-Za-z][A-Za-z0-9+.\-]*://[^{S}'"<>]+)"
        // a drive or network path; the drive letter starts a word, so that a resource address
        // such as "qrc:/Main.qml" is not taken for drive "c:"
        R"(|(?:(?<![{W}])[A-Za-z]:[\\/]|\\\\)[^{S}'"<>|*?\r\n]+(?:(?! \()[^'"<>|*?\r\n])*)"
        // an absolute path, also right after a colon ("failed:/home/…"), but not a resource of the
        // program ("qrc:/…") or the end of a C++ scope ("…::/")
        R"(|(?<![{W}])(?<!qrc:)(?<!::)/[^{S}'"<>|*?/\r\n]+(?:(?! \()[^'"<>|*?\r\n])*)");
    // A path relative to the program's data folder, named after the transfer's files.
    QRegularExpression dataRelative = compile(
        QStringLiteral(R"((?<![{W}.\-/\\])(?:%1|%2)[\\/][^{S}'"<>|*?\r\n]*(?:(?! \()[^'"<>|*?\r\n])*)")
            .arg(QRegularExpression::escape(PathManager::kReceivedFolderName),
                 QRegularExpression::escape(PathManager::kSendFolderName)));
    QRegularExpression windowsRelative = compile(R"((?<![{W}:\\/])[^{S}'"<>|*?\\/\r\n]+\\[^{S}'"<>|*?\r\n]+)");
    // Also with its "@" percent-encoded, as a query or a form carries it.
    QRegularExpression email = compile(R"([A-Za-z0-9._%+\-]+(?:@|%40)[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
    QRegularExpression urlPrefix = compile(R"(^[A-Za-z][A-Za-z0-9+.\-]*://)");
    QRegularExpression fileScheme = compile(R"(^file://)", QRegularExpression::CaseInsensitiveOption);
    // Schemes whose query is dropped: download tokens and keys travel in http(s) queries, the
    // device's description in a WebSocket's.
    QRegularExpression queryScheme = compile(R"(^(?:https?|wss?)://)", QRegularExpression::CaseInsensitiveOption);
    // Locations in QML's own stack traces and warnings: resources of the program, not the user's files.
    QRegularExpression codeUri = compile(R"(^qrc:)");
    QRegularExpression lineSuffix = compile(R"(:[0-9]+(?::[0-9]+)?\z)");
    QRegularExpression lastSeparator = compile(R"([/\\])");
    QRegularExpression plainExtension = compile(R"(^[A-Za-z0-9]{1,10}\z)");
};

const Patterns& patterns()
{
    static const Patterns compiled;
    return compiled;
}

bool isTrailingPunctuation(QChar c)
{
    static const QString set = QStringLiteral(",;:)]}>'\"");
    return set.contains(c);
}

// Splits trailing punctuation off `text`; the punctuation keeps its order.
std::pair<QString, QString> splitTrailingPunctuation(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && isTrailingPunctuation(text.at(end - 1)))
        --end;
    return {text.left(end), text.mid(end)};
}

} // namespace

QString PiiScrubber::scrub(const QString& text)
{
    if (text.isEmpty())
        return text;
    // PCRE2 refuses to match invalid UTF-16 at all, which would let a path through untouched.
    const QString valid = unicode_text::replaceLoneSurrogates(text);
    if (!valid.contains(QLatin1Char('\n')))
        return scrubLine(valid);
    QStringList lines = valid.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = scrubLine(line);
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> PiiScrubber::scrubNullable(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return scrub(*text);
}

Json PiiScrubber::scrubMap(const Json& map)
{
    if (!map.is_object())
        return Json::object();
    return scrubValue(map, 0);
}

Json PiiScrubber::scrubStringMap(const Json& map)
{
    Json result = Json::object();
    if (!map.is_object())
        return result;
    for (const auto& [key, value] : map.items()) {
        const QString text = value.is_string() ? json::toQString(value.get<std::string>()) : json::dump(value);
        const QString replacement = replacementOf(key, value);
        result[key] = json::toStd(replacement.isEmpty() ? scrub(text) : replacement);
    }
    return result;
}

QString PiiScrubber::replacementOf(const std::string& key, const Json& value)
{
    if (!value.is_string() && !value.is_number())
        return {};
    return IdentifierScrubber::replacementForKey(json::toQString(key));
}

// JSON values here are values, not references: a container can hold a copy of itself but never
// itself, so there is no cycle to break; the depth limit bounds the recursion.
Json PiiScrubber::scrubValue(const Json& value, int depth)
{
    if (value.is_string())
        return json::toStd(scrub(json::toQString(value.get<std::string>())));
    if (!value.is_object() && !value.is_array())
        return value;
    if (depth >= 12)
        return "<depth-limit>";
    if (value.is_object()) {
        Json result = Json::object();
        for (const auto& [key, item] : value.items()) {
            const QString replacement = replacementOf(key, item);
            result[key] = replacement.isEmpty() ? scrubValue(item, depth + 1) : Json(json::toStd(replacement));
        }
        return result;
    }
    Json result = Json::array();
    for (const Json& item : value)
        result.push_back(scrubValue(item, depth + 1));
    return result;
}

QString PiiScrubber::scrubLine(const QString& line)
{
    if (line.isEmpty())
        return line;
    QString result = replaceAll(line, patterns().singleQuoted, [](const QRegularExpressionMatch& m) {
        return replaceQuoted(m.captured(0), m.captured(1), QLatin1Char('\''));
    });
    result = replaceAll(result, patterns().doubleQuoted, [](const QRegularExpressionMatch& m) {
        return replaceQuoted(m.captured(0), m.captured(1), QLatin1Char('"'));
    });
    result = replaceAll(result, patterns().pathLike, [](const QRegularExpressionMatch& m) { return replacePath(m.captured(0)); });
    result = replaceAll(result, patterns().dataRelative, [](const QRegularExpressionMatch& m) { return redact(m.captured(0)); });
    result = replaceAll(result, patterns().windowsRelative,
                        [](const QRegularExpressionMatch& m) { return replaceWindowsRelative(m.captured(0)); });
    result = replaceAll(result, patterns().email, [](const QRegularExpressionMatch&) { return QStringLiteral("<email>"); });
    return IdentifierScrubber::scrubLine(result);
}

QString PiiScrubber::replaceQuoted(const QString& match, const QString& inner, QChar quote)
{
    if (!inner.contains(QLatin1Char('/')) && !inner.contains(QLatin1Char('\\')))
        return match;
    if (patterns().codeUri.match(inner).hasMatch())
        return match;
    // A quoted web address is left for the path pass, which takes its query away.
    if (patterns().urlPrefix.match(inner).hasMatch() && !patterns().fileScheme.match(inner).hasMatch())
        return match;
    return quote + QStringLiteral("<path>") + extensionOf(inner) + quote;
}

QString PiiScrubber::replacePath(const QString& match)
{
    if (patterns().urlPrefix.match(match).hasMatch() && !patterns().fileScheme.match(match).hasMatch())
        return patterns().queryScheme.match(match).hasMatch() ? withoutQuery(match) : match;
    return redact(match);
}

QString PiiScrubber::replaceWindowsRelative(const QString& match)
{
    return extensionOf(match).isEmpty() ? match : redact(match);
}

QString PiiScrubber::redact(const QString& text)
{
    auto [rest, tail] = splitTrailingPunctuation(text);
    if (rest.isEmpty())
        return tail;
    QString suffix;
    const QRegularExpressionMatch line = patterns().lineSuffix.match(rest);
    if (line.hasMatch()) {
        suffix = line.captured(0);
        rest.truncate(line.capturedStart());
    }
    return QStringLiteral("<path>") + extensionOf(rest) + suffix + tail;
}

// The query runs from the first "?" to a "#" after it. An empty one is left alone, so that a
// text scrubbed twice (queued, then sent) reads the same as one scrubbed once.
QString PiiScrubber::withoutQuery(const QString& url)
{
    const auto [rest, tail] = splitTrailingPunctuation(url);
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question < 0)
        return url;
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0 && hash < question)
        return url;
    const qsizetype queryEnd = hash < 0 ? rest.size() : hash;
    if (queryEnd == question + 1)
        return url;
    return rest.left(question + 1) + QStringLiteral("<query>") + rest.mid(queryEnd) + tail;
}

QString PiiScrubber::extensionOf(const QString& text)
{
    QString name = text;
    const qsizetype separator = name.lastIndexOf(patterns().lastSeparator);
    if (separator >= 0)
        name = name.mid(separator + 1);
    const QRegularExpressionMatch line = patterns().lineSuffix.match(name);
    if (line.hasMatch())
        name.truncate(line.capturedStart());
    name = splitTrailingPunctuation(name).first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    const QString extension = name.mid(dot + 1);
    if (!patterns().plainExtension.match(extension).hasMatch())
        return {};
    return QLatin1Char('.') + extension.toLower();
}

} // namespace tavlimo::telemetry
