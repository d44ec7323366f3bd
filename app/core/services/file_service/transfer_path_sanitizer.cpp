#include "app/core/services/file_service/transfer_path_sanitizer.h"

#include "app/core/utils/unicode_text.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace tavlimo {

namespace {

const QRegularExpression& windowsReserved()
{
    static const QRegularExpression pattern(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool isWindowsIllegal(QChar c)
{
    switch (c.unicode()) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

// Controls that reorder what follows them on screen: "\u202egnp.exe" would show as "exe.png".
// A file name needs none of them, so none reaches a name on this disk.
bool isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F;
}

QString absolute(const QString& path) { return QDir::current().absoluteFilePath(path); }

bool textuallyWithin(const QString& root, const QString& candidate)
{
    if (candidate == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return candidate.startsWith(prefix);
}

// The path as the file system resolves it: its longest existing leading part with links and
// ".." resolved as the kernel does (after a link, ".." leaves the link's target), followed by
// the components that do not exist yet.
QString resolved(const QString& absolutePath)
{
    const QStringList components = absolutePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString existing = QStringLiteral("/");
    qsizetype used = 0;
    for (; used < components.size(); ++used) {
        const QString next
            = existing + (existing.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + components.at(used);
        if (!QFileInfo::exists(next))
            break;
        existing = next;
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    const QStringList rest = components.mid(used);
    return QDir::cleanPath(rest.isEmpty() ? canonical : canonical + QLatin1Char('/') + rest.join(QLatin1Char('/')));
}

} // namespace

bool TransferPathSanitizer::isValidTransferId(const QString& transferId)
{
    if (transferId.isEmpty() || transferId.size() > 128)
        return false;
    for (const QChar c : transferId) {
        const char16_t u = c.unicode();
        const bool allowed
            = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!allowed)
            return false;
    }
    return true;
}

QString TransferPathSanitizer::sanitizeFileName(const QString& name)
{
    if (name.isEmpty())
        return kFallbackName;
    QString text = name;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    text = text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);

    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        if (c.unicode() < 32 || c.unicode() == 127 || isBidiControl(c))
            continue;
        cleaned.append(isWindowsIllegal(c) ? QChar(QLatin1Char('_')) : c);
    }

    qsizetype end = cleaned.size();
    while (end > 0 && (cleaned.at(end - 1) == QLatin1Char('.') || cleaned.at(end - 1) == QLatin1Char(' ')))
        --end;
    cleaned = unicode_text::trimWhiteSpace(cleaned.left(end));

    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return kFallbackName;
    if (windowsReserved().match(cleaned).hasMatch())
        cleaned.prepend(QLatin1Char('_'));
    return cutToSizeLimit(cleaned);
}

QString TransferPathSanitizer::cutToSizeLimit(const QString& name)
{
    // A lone surrogate from a peer would be written as U+FFFD anyway; making that explicit keeps
    // the measured size and the name on disk the same.
    const QString whole = unicode_text::replaceLoneSurrogates(name);
    if (unicode_text::utf8Length(whole) <= kMaxNameBytes)
        return whole;

    QString extension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && name.size() - dot <= 15)
        extension = name.mid(dot);
    QString stem = extension.isEmpty() ? name : name.left(dot);
    extension = unicode_text::replaceLoneSurrogates(extension);

    const qsizetype stemBudget = kMaxNameBytes - unicode_text::utf8Length(extension);
    while (!stem.isEmpty() && unicode_text::utf8Length(stem) > stemBudget)
        stem.chop(1);
    return unicode_text::replaceLoneSurrogates(stem) + extension;
}

bool TransferPathSanitizer::isWithin(const QString& root, const QString& candidate)
{
    const QString absoluteRoot = absolute(root);
    const QString absoluteCandidate = absolute(candidate);
    if (!textuallyWithin(QDir::cleanPath(absoluteRoot), QDir::cleanPath(absoluteCandidate)))
        return false;
    // A link inside the root may point anywhere; what counts is where the file system would go.
    return textuallyWithin(resolved(absoluteRoot), resolved(absoluteCandidate));
}

} // namespace tavlimo
