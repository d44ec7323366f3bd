// The verification dialog, loaded offscreen on a root window: it shows the code and the waiting
// connections, and its reject button turns every one of them away over the wire.

#include "app/core/services/verification_dialog_view_model.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/admission_test_server.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/virtual_clock.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

// Drives the dialog from both ends: clients open real sockets to the admission server, whose
// requests become rows and a code on the root window, and a click on the reject button comes back
// to the clients as disconnect messages. The tests on the fixture share one window and one
// server-held dialog service, and any QML warning logged during them fails the test through the
// list below. Tests further down leave out the sockets and call the view model or the dialog
// service directly.
QStringList qmlWarnings;
// A Qt message handler is a plain function and cannot capture the fixture, so the list and the
// handler to go back to live at namespace scope.
QtMessageHandler previousHandler = nullptr;

// Notes warnings and worse, then passes every message on, so log output still reaches the handler
// that was there before. Debug and info messages are not counted.
void recordWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        qmlWarnings << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

// Walks the visual tree depth first, a parent before its children and siblings in childItems
// order, so rows come out in a stable order that callers may index. A null root gives an empty
// list.
QList<QQuickItem*> findItems(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> out;
    if (!root)
        return out;
    if (root->objectName() == name)
        out << root;
    for (QQuickItem* child : root->childItems())
        out << findItems(child, name);
    return out;
}

class VerificationDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list outlives a single test, so it is emptied before the handler goes in. The
        // handler in turn goes in before any QML is loaded, so that warnings from loading count
        // too.
        qmlWarnings.clear();
        previousHandler = qInstallMessageHandler(recordWarnings);
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\nWindow { width: 393; height: 852; visible: true; color: \"#d1d1d6\" }", QUrl());
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window);
        // Views find their texts through this property of their window. Without it
        // AppLocalizations::of gives null for them, so it is set before the dialog is built.
        window->setProperty(AppLocalizations::localeProperty, QStringLiteral("en"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The window is only lent to the service. It must be set before a client connects, because
        // the first request already opens the dialog.
        server.dialog.setRootWindow(window.get());
        server.dialog.setDialogComponentUrl(QUrl::fromLocalFile(
            QStringLiteral(TAVLIMO_SOURCE_DIR "/app/features/verification/VerificationDialog.qml")));
    }

    void TearDown() override
    {
        // The global handler goes back first, so a failed expectation below cannot leave this one
        // installed. Members are destroyed after TearDown, so what they log then is not recorded.
        qInstallMessageHandler(previousHandler);
        EXPECT_TRUE(qmlWarnings.isEmpty()) << qmlWarnings.join(QLatin1Char('\n')).toStdString();
    }

    // Returns once the server has asked this client for verification, so the request is known by
    // then. The checks are non-fatal because a fatal one needs a void function; a client that
    // failed to open is still returned. Callers hold on to it to read later messages.
    std::unique_ptr<test::TestWebSocketClient> connect(const Json& deviceInfo)
    {
        auto client = std::make_unique<test::TestWebSocketClient>();
        EXPECT_TRUE(client->open(server.url(deviceInfo)));
        EXPECT_TRUE(client->waitForType(QStringLiteral("verification_required")));
        return client;
    }

    // The dialog is reached as a plain object, so its item tree is read through the contentItem
    // property. Null while no dialog exists, which callers must assert on.
    QQuickItem* dialogContent() const
    {
        auto* popup = server.dialog.currentDialog();
        return popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
    }

    // Members are destroyed in reverse order: the server with its dialog goes first, then the
    // clock it refers to, then the window, and last the engine that created the window.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    test::VirtualClock clock;
    test::AdmissionTestServer server { clock };
};

TEST_F(VerificationDialogTest, ShowsTheCodeAndWaitingDevicesAndRejectsThemAll)
{
    Json alice = Json::object();
    alice["id"] = "phone-a";
    alice["name"] = "Alice's iPhone";
    alice["deviceType"] = "iPhone";
    auto first = connect(alice);
    // Waiting here fixes the order of arrival: the first client opens the dialog and the second
    // joins it. The checks on names[0] and names[1] rely on that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.dialog.isDialogShown(); }, 5000));

    Json laptop = Json::object();
    laptop["name"] = "Work laptop";
    laptop["deviceType"] = "Windows";
    auto second = connect(laptop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.dialog.viewModel()->pendingCount() == 2; }, 5000));

    QQuickItem* content = dialogContent();
    ASSERT_TRUE(content);
    auto* code = test::findItem(content, QStringLiteral("codeText"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->property("text").toString().size(), 6);
    EXPECT_EQ(code->property("text").toString(), server.dialog.viewModel()->code());
    // The pending count comes from the model and says nothing about the row items, so the rows are
    // waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItems(content, QStringLiteral("deviceName")).size() == 2; }, 5000));
    const auto names = findItems(content, QStringLiteral("deviceName"));
    EXPECT_EQ(names[0]->property("text").toString(), QStringLiteral("Alice's iPhone"));
    // The second connection joined a code already on screen: shown by its short label only.
    EXPECT_EQ(names[1]->property("text").toString().size(), 7);
    auto* reject = test::findItem(content, QStringLiteral("rejectButton"));
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->property("text").toString(), QStringLiteral("Reject remaining 2 connections"));

    QDir().mkpath(QStringLiteral(TAVLIMO_BINARY_DIR "/screenshots"));
    // Gives the window time to draw the dialog before it is grabbed.
    QTest::qWait(50);
    const QImage shot = window->grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(TAVLIMO_BINARY_DIR "/screenshots/verification_dialog.png")));

    // mouseClick takes window coordinates, while the button knows its own. A button 100 by 40
    // placed at (50, 700) would be clicked at (100, 720).
    const QPointF centre = reject->mapToScene(QPointF(reject->width() / 2, reject->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ASSERT_TRUE(first->waitForType(QStringLiteral("disconnect")));
    ASSERT_TRUE(second->waitForType(QStringLiteral("disconnect")));
    // The reason is dereferenced without a check; the waits above make sure that a disconnect
    // message has arrived on each client.
    EXPECT_EQ(*json::stringField(*first->last(QStringLiteral("disconnect")), "reason"),
        QStringLiteral("verification_rejected"));
    EXPECT_EQ(*json::stringField(*second->last(QStringLiteral("disconnect")), "reason"),
        QStringLiteral("verification_rejected"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.dialog.isDialogShown(); }, 5000));
    EXPECT_TRUE(server.verification.pendingRequests().isEmpty());
}

// Uses a model of its own, with no window or server behind the texts. Going from 1 to 3 on the
// same object also shows that the texts follow the count: the sentence for one device carries no
// number, the other does.
TEST_F(VerificationDialogTest, OneWaitingConnectionWithoutRowsShowsThePromptAndSingleRejectLabel)
{
    VerificationDialogViewModel model;
    model.setPendingCount(1);
    EXPECT_EQ(
        model.promptText(), QStringLiteral("A new device is trying to connect, please confirm the verification code:"));
    EXPECT_EQ(model.rejectLabel(), QStringLiteral("Reject connection"));
    model.setPendingCount(3);
    EXPECT_EQ(
        model.promptText(), QStringLiteral("3 devices are trying to connect, please confirm the verification code:"));
    EXPECT_FALSE(model.hasDevices());
}

TEST_F(VerificationDialogTest, CloseBeforeTheFrameCancelsTheShow)
{
    server.dialog.showVerificationDialog([] {}, 1, {}, QStringLiteral("123456"));
    server.dialog.closeVerificationDialog();
    // The dialog would count as not shown right after the two calls in any case. The wait gives a
    // show that was still queued its chance to appear.
    QTest::qWait(100);
    EXPECT_FALSE(server.dialog.isDialogShown());
}

} // namespace

namespace {

// The application's root window is a QQuickView; the dialog is built with that view's engine.
TEST(VerificationDialogOnAView, ShowsOnTheApplicationsKindOfRootWindow)
{
    // Declared before the service, so the service is destroyed while its root window still exists.
    QQuickView view;
    view.resize(393, 852);
    view.setProperty(AppLocalizations::localeProperty, QStringLiteral("en"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    VerificationDialogService dialog;
    dialog.setRootWindow(&view);
    dialog.setDialogComponentUrl(
        QUrl::fromLocalFile(QStringLiteral(TAVLIMO_SOURCE_DIR "/app/features/verification/VerificationDialog.qml")));
    VerificationRequest request;
    request.verificationId = QStringLiteral("web_1");
    request.ip = QStringLiteral("192.168.1.9");
    bool rejected = false;
    dialog.showVerificationDialog([&] { rejected = true; }, 1, { request }, QStringLiteral("042137"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isDialogShown(); }, 5000));
    EXPECT_EQ(dialog.viewModel()->code(), QStringLiteral("042137"));
    // No event loop runs between this call and the checks, so the callback and the closing must
    // both happen inside reject().
    dialog.viewModel()->reject();
    EXPECT_TRUE(rejected);
    EXPECT_FALSE(dialog.isDialogShown());
}

} // namespace
