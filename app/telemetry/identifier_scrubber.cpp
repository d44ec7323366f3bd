#include "app/telemetry/identifier_scrubber.h"

#include "app/telemetry/scrub_patterns.h"

#include <QHostAddress>

namespace tavlimo::telemetry {

namespace {

using scrub_patterns::compile;
using scrub_patterns::replaceAll;

const QString kToken = QStringLiteral("<token>");
const QString kDevice = QStringLiteral("<device>");
const QString kAddress = QStringLiteral("<ip>");

// A pattern about named fields: {SECRET} stands for the name of a field whose value is a secret
// (the account's and the clipboard's tokens, passwords and their hashes, keys, signatures and
// request proofs, one-time codes), matched as the end of a name so that "refresh_token" and
// "mfaToken" count while "token_type" does not; {DEVICE} for the name of one that carries a
// device's name ("dn" in the DNS-SD record); {QUOTED} for a quoted value with its escapes.
// Names are matched in any case.
QRegularExpression fieldPattern(const char* source)
{
    QString text = QString::fromUtf8(source);
    text.replace(QStringLiteral("{SECRET}"),
                 QStringLiteral(R"([A-Za-z0-9_\-]*(?:token|secret|password|passwd|passphrase|api[_\-]?key|)"
                                R"(auth[_\-]?hash|private[_\-]?key|session[_\-]?key|user[_\-]?key|authorization|)"
                                R"(cookie|signature|proof|otp))"));
    text.replace(QStringLiteral("{DEVICE}"), QStringLiteral(R"((?:device|display|host|computer|machine)[_\-]?name|dn)"));
    text.replace(QStringLiteral("{QUOTED}"), QStringLiteral(R"("(?:[^"\\\r\n]|\\.)*"|'(?:[^'\\\r\n]|\\.)*')"));
    return compile(text, QRegularExpression::CaseInsensitiveOption);
}

struct Patterns {
    QRegularExpression secretKey = fieldPattern(R"(^(?:{SECRET})\z)");
    // A device description's plain "name" is a device's name too.
    QRegularExpression deviceKey = fieldPattern(R"(^(?:{DEVICE}|name)\z)");
    // "authorization: Bearer …", a header copied into a message.
    QRegularExpression authScheme = fieldPattern(R"((?<![{W}])(Bearer|Basic)([{S}]+)([A-Za-z0-9._~+/\-]+=*))");
    // A JSON member: its value is delimited whatever its kind.
    QRegularExpression quotedMember
        = fieldPattern(R"((["'])({SECRET}|{DEVICE}|name)\1([{S}]*:[{S}]*)({QUOTED}|[^{S},}\]'"<>]+))");
    // key=value: a query, a TXT record, a logfmt line. Unquoted values end at white space.
    QRegularExpression assignedSecret = fieldPattern(R"((?<![{W}\-])({SECRET})([{S}]*=[{S}]*)({QUOTED}|[^{S}&;,'"<>]+))");
    QRegularExpression assignedDevice = fieldPattern(R"((?<![{W}\-])({DEVICE})([{S}]*=[{S}]*)({QUOTED}|[^{S}&;,"<>]+))");
    // key: value in prose. A secret there is one word with a digit in it, so that "refresh
    // token: network error" keeps its meaning; a device name runs to the end of the clause.
    QRegularExpression statedSecret
        = fieldPattern(R"((?<![{W}\-])({SECRET})(:[{S}]*)((?=[^{S},;'"<>]*[0-9])[^{S},;'"<>]{6,}))");
    QRegularExpression statedDevice
        = fieldPattern(R"((?<![{W}\-])({DEVICE})(:[{S}]*)("(?:[^"\\\r\n]|\\.)*"|[^,;"<>\r\n]*[^{S},;"<>]))");
    // A host name that multicast DNS announces: the device's own name, most of the time.
    QRegularExpression localHost
        = fieldPattern(R"((?<![{W}.\-])(?:[A-Za-z0-9](?:[A-Za-z0-9\-]{0,61}[A-Za-z0-9])?\.)+(local)(?![{W}\-]))");
    QRegularExpression jwt = compile(R"((?<![A-Za-z0-9_\-])eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+(?:\.[A-Za-z0-9_\-]*)?)");
    // Base64 and base64url runs long enough to be keys, tokens or nonces.
    QRegularExpression opaque = compile(R"((?<![A-Za-z0-9+/_\-=.])[A-Za-z0-9+/_\-]{32,}={0,2}(?![A-Za-z0-9+/_\-=]))");
    QRegularExpression ipv6 = compile(R"((?<![{W}:.%\-])(?:[0-9A-Fa-f]{0,4}:){2,7})"
                                      R"((?:(?:[0-9]{1,3}\.){3}[0-9]{1,3}|[0-9A-Fa-f]{1,4})?(?:%[{W}.\-]+)?(?![{W}:]))");
    QRegularExpression ipv4 = compile(R"((?<![{W}.])(?:(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\.){3})"
                                      R"((?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])(?![{W}]|\.[0-9]))");
};

const Patterns& patterns()
{
    static const Patterns compiled;
    return compiled;
}

// The value of a matched field, replaced: a quoted one keeps its quotes.
QString replacedValue(const QString& value, const QString& replacement)
{
    const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'');
    return quoted ? value.front() + replacement + value.front() : replacement;
}

// Captures 1 to 3 of a field pattern: the key, what stands between key and value, the value.
QString replaceField(const QRegularExpression& re, const QString& text, const QString& replacement)
{
    return replaceAll(text, re, [&](const QRegularExpressionMatch& m) {
        return m.captured(1) + m.captured(2) + replacedValue(m.captured(3), replacement);
    });
}

// Real tokens mix upper and lower case and digits; identifiers, words and hexadecimal digests do
// not. A mangled C++ name in a stack trace does, and stays.
bool looksRandom(QStringView run)
{
    if (run.startsWith(u"_Z"))
        return false;
    bool upper = false, lower = false, digit = false;
    for (const QChar c : run) {
        upper = upper || (c >= u'A' && c <= u'Z');
        lower = lower || (c >= u'a' && c <= u'z');
        digit = digit || (c >= u'0' && c <= u'9');
    }
    return upper && lower && digit;
}

bool isIpv6(QString candidate)
{
    const qsizetype zone = candidate.indexOf(u'%');
    if (zone >= 0)
        candidate.truncate(zone);
    bool hasDigit = false;
    for (const QChar c : candidate)
        hasDigit = hasDigit || c.isLetterOrNumber();
    QHostAddress address;
    return hasDigit && address.setAddress(candidate) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

QString IdentifierScrubber::scrubLine(const QString& line)
{
    const Patterns& p = patterns();
    QString result = replaceAll(line, p.authScheme, [](const QRegularExpressionMatch& m) {
        const bool basic = m.captured(1).compare(QLatin1String("basic"), Qt::CaseInsensitive) == 0;
        // "Basic" is also a word; its credentials are at least a few Base64 characters.
        if (basic && m.capturedLength(3) < 8)
            return m.captured(0);
        return m.captured(1) + m.captured(2) + kToken;
    });
    result = replaceAll(result, p.quotedMember, [](const QRegularExpressionMatch& m) {
        const QString replacement = replacementForKey(m.captured(2));
        return m.captured(1) + m.captured(2) + m.captured(1) + m.captured(3) + replacedValue(m.captured(4), replacement);
    });
    result = replaceField(p.assignedSecret, result, kToken);
    result = replaceField(p.assignedDevice, result, kDevice);
    result = replaceField(p.statedSecret, result, kToken);
    result = replaceField(p.statedDevice, result, kDevice);
    result = replaceAll(result, p.localHost, [](const QRegularExpressionMatch& m) { return kDevice + u'.' + m.captured(1); });
    result = replaceAll(result, p.jwt, [](const QRegularExpressionMatch&) { return kToken; });
    result = replaceAll(result, p.opaque, [](const QRegularExpressionMatch& m) {
        return looksRandom(m.capturedView(0)) ? kToken : m.captured(0);
    });
    result = replaceAll(result, p.ipv6, [](const QRegularExpressionMatch& m) {
        return isIpv6(m.captured(0)) ? kAddress : m.captured(0);
    });
    return replaceAll(result, p.ipv4, [](const QRegularExpressionMatch&) { return kAddress; });
}

QString IdentifierScrubber::replacementForKey(const QString& key)
{
    if (patterns().secretKey.match(key).hasMatch())
        return kToken;
    if (patterns().deviceKey.match(key).hasMatch())
        return kDevice;
    return {};
}

} // namespace tavlimo::telemetry
