/*
 * Turns pattern sources with placeholders into compiled expressions, and rewrites a text by
 * passing each match to a callback.
 */
#include "app/telemetry/scrub_patterns.h"

namespace tavlimo::telemetry::scrub_patterns {

QRegularExpression compile(const QString& source, QRegularExpression::PatternOptions options)
{
    QString text = source;
    // The placeholders expand to bare character lists without brackets, so a source has to put
    // them inside a class: [{W}.] becomes [A-Za-z0-9_.].
    text.replace(QStringLiteral("{S}"),
                 QStringLiteral(R"(\t\n\x0b\f\r \x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000}\x{feff})"));
    text.replace(QStringLiteral("{W}"), QStringLiteral("A-Za-z0-9_"));
    QRegularExpression re(text, options);
    re.optimize();
    return re;
}

QString replaceAll(const QString& text, const QRegularExpression& re,
                   const std::function<QString(const QRegularExpressionMatch&)>& replacement)
{
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // `copied` marks the end of the previous match: for "a1b2" with digits replaced by "#",
        // the rounds append "a", "#", "b" and "#".
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += replacement(match);
        copied = match.capturedEnd();
    }
    if (copied == 0)
        return text;
    result += QStringView(text).mid(copied);
    return result;
}

} // namespace tavlimo::telemetry::scrub_patterns
