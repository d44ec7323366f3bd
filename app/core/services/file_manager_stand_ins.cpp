/*
 * Supplies the documents, sent and received folders under the app data location, and decides
 * whether one path lies within another. Containment is judged twice, on the paths as written and
 * again with links resolved, and both must agree.
 */
#include "app/core/services/file_manager_stand_ins.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace tavlimo::file_manager_stand_in {

namespace {

// The path with every existing ancestor's links resolved; a missing tail is kept as written.
QString resolved(const QString& path)
{
    // Moves missing trailing names into tail until an existing ancestor is found. If only "/a"
    // exists and links to "/b", "/a/x/y" gives the tail "x/y" and the result "/b/x/y".
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString tail;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        tail = tail.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + tail;
        const QString parent = info.absolutePath();
        // The top folder is its own parent; without this the loop could not end.
        if (parent == existing)
            break;
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    const QString base = canonical.isEmpty() ? existing : canonical;
    return tail.isEmpty() ? base : QDir::cleanPath(base + QLatin1Char('/') + tail);
}

// The added slash keeps "/a/send2" from passing as inside "/a/send". A root of "/" already ends in
// one.
bool textuallyWithin(const QString& root, const QString& candidate)
{
    if (candidate == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return candidate.startsWith(prefix);
}

void ensureFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        throw std::runtime_error(("cannot create " + path).toStdString());
}

} // namespace

QCoro::Task<FileManagerService::Folders> resolveFolders()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    FileManagerService::Folders folders{documents, QDir(documents).filePath(QStringLiteral("send_files")),
                                        QDir(documents).filePath(QStringLiteral("receive_files"))};
    ensureFolder(folders.sent);
    ensureFolder(folders.received);
    co_return folders;
}

// The first test refuses a path written outside the root, the second one that a link leads out of
// it.
bool isWithin(const QString& root, const QString& candidate)
{
    const QString cleanRoot = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString cleanCandidate = QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
    return textuallyWithin(cleanRoot, cleanCandidate) && textuallyWithin(resolved(cleanRoot), resolved(cleanCandidate));
}

} // namespace tavlimo::file_manager_stand_in
