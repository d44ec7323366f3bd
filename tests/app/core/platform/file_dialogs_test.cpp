// The program's file dialogs: where each kind starts (documents, pictures, then the folder the
// last file of its kind was chosen in), that a dialog blocks the window it opens above, and that
// asking for a second one while one is open brings that one forward instead of opening another.
#include "app/core/platform/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <QCoroTask>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

class QtFileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        for (const char* folder : {"Documents/Letters", "Pictures/Trip"})
            QDir().mkpath(home_.filePath(QLatin1String(folder)));
        window_.resize(393, 852);
        window_.show();
    }
    void TearDown() override
    {
        if (QFileDialog* dialog = dialogs_.openDialog())
            dialog->reject();
    }
    QString path(const char* relative) const { return home_.filePath(QLatin1String(relative)); }
    QString touch(const char* relative) const
    {
        QFile file(path(relative));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    }
    QFileDialog* shown()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return dialogs_.openDialog() && dialogs_.openDialog()->isVisible(); }, 5000));
        return dialogs_.openDialog();
    }
    static QString folderOf(const QFileDialog* dialog) { return QDir(dialog->directory()).absolutePath(); }
    static int visibleDialogs()
    {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<QFileDialog*>(widget) && widget->isVisible() ? 1 : 0;
        return count;
    }
    using Ask = std::function<QCoro::Task<>(QtFileDialogs&)>;
    // The folder the dialog that `ask` opens starts in; the dialog is then cancelled.
    QString startFolderOf(const Ask& ask)
    {
        QCoro::Task<> task = ask(dialogs_);
        QFileDialog* dialog = shown();
        if (!dialog)
            return {};
        const QString folder = folderOf(dialog);
        dialog->reject();
        QCoro::waitFor(std::move(task));
        return folder;
    }
    // Chooses `file` in the open dialog and answers what the dialog handed back.
    template <typename T> T choose(QCoro::Task<T> task, const QString& file)
    {
        QFileDialog* dialog = shown();
        if (!dialog)
            return {};
        dialog->selectFile(file);
        // Through QDialog: QFileDialog keeps its override protected.
        static_cast<QDialog*>(dialog)->accept();
        return QCoro::waitFor(std::move(task));
    }

    QTemporaryDir home_;
    QWindow window_;
    QtFileDialogs dialogs_{[this] { return &window_; }, {path("Documents"), path("Pictures")}};
};

TEST_F(QtFileDialogsTest, EachKindStartsInItsFolderThenWhereItsLastFileWasChosen)
{
    const std::pair<const char*, Ask> kinds[] = {
        {"Documents", [](QtFileDialogs& d) -> QCoro::Task<> { co_await d.pickFiles(); }},
        {"Pictures", [](QtFileDialogs& d) -> QCoro::Task<> { co_await d.pickMedia(); }},
        {"Documents",
         [](QtFileDialogs& d) -> QCoro::Task<> {
             // Named: g++ 12 destroys a temporary handed to a coroutine in a co_await twice.
             const FileTypeGroup png{QStringLiteral("PNG"), {QStringLiteral("png")}};
             co_await d.openFile(png);
         }},
        {"Documents",
         [](QtFileDialogs& d) -> QCoro::Task<> {
             const QString name = QStringLiteral("a.txt");
             co_await d.saveLocation(name, std::nullopt);
         }},
    };
    for (const auto& [folder, ask] : kinds)
        EXPECT_EQ(startFolderOf(ask), path(folder)) << "not the working directory";

    const QString photo = touch("Pictures/Trip/beach.jpg");
    EXPECT_EQ(choose(dialogs_.pickMedia(), photo), QStringList{photo});
    const QString copy = path("Documents/Letters/copy.txt");
    EXPECT_EQ(choose(dialogs_.saveLocation(QStringLiteral("copy.txt"), std::nullopt), copy), copy);

    const std::pair<const char*, Ask> again[] = {
        {"Pictures/Trip", [](QtFileDialogs& d) -> QCoro::Task<> { co_await d.pickMedia(); }},
        {"Documents/Letters", [](QtFileDialogs& d) -> QCoro::Task<> { co_await d.pickFiles(); }},
    };
    for (const auto& [folder, ask] : again)
        EXPECT_EQ(startFolderOf(ask), path(folder));
}

TEST_F(QtFileDialogsTest, ADialogBlocksTheWindowItOpensAboveAndASecondOneBringsItForward)
{
    QCoro::Task<QStringList> first = dialogs_.pickFiles();
    QFileDialog* dialog = shown();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowHandle()->transientParent(), &window_);
    EXPECT_EQ(QGuiApplication::modalWindow(), dialog->windowHandle()) << "the window takes no input meanwhile";

    QCoro::Task<QStringList> second = dialogs_.pickMedia();
    EXPECT_TRUE(second.isReady()) << "answered at once";
    EXPECT_TRUE(QCoro::waitFor(std::move(second)).isEmpty());
    QCoro::Task<std::optional<QString>> third = dialogs_.saveLocation(QStringLiteral("b.txt"), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(std::move(third)), std::nullopt);
    EXPECT_EQ(visibleDialogs(), 1);
    EXPECT_EQ(dialogs_.openDialog(), dialog);

    dialog->reject();
    EXPECT_TRUE(QCoro::waitFor(std::move(first)).isEmpty());
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    // Closed: the next button opens its dialog again.
    QCoro::Task<QStringList> next = dialogs_.pickMedia();
    ASSERT_NE(shown(), nullptr);
    dialogs_.openDialog()->reject();
    QCoro::waitFor(std::move(next));
}

} // namespace
} // namespace tavlimo
