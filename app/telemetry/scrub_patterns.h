#pragma once

#include <QRegularExpression>
#include <QString>

#include <functional>

namespace tavlimo::telemetry::scrub_patterns {

// Compiles a pattern written for ECMAScript. PCRE2 differs in three places that matter here.
// Its \s without Unicode properties is ASCII only, and with them it takes U+0085 and U+180E
// but not U+FEFF: {S} stands for exactly ECMAScript's white space and line terminators.
// \w is spelt out as {W} and \d as [0-9], so that no option can widen them. ECMAScript's $ is
// the end of the text, PCRE2's also the place before a final line feed: \z is used instead.
QRegularExpression compile(const QString& source,
                           QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);

// `text` with every match of `re` replaced by what `replacement` makes of it.
QString replaceAll(const QString& text, const QRegularExpression& re,
                   const std::function<QString(const QRegularExpressionMatch&)>& replacement);

} // namespace tavlimo::telemetry::scrub_patterns
