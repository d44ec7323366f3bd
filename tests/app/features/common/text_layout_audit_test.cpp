// The check that the every-language screen test stands on: what it finds wrong with the texts of
// a small view (two texts over each other, a text outside its row, a cut label, a label shrunk
// to fit), and what it leaves alone (hidden texts, a wrapped text, a cut name, a popup over the
// page, a list's header above its rows), and that scrolling brings out a text that slides over
// another.
#include "tests/support/screen_fixture.h"
#include "tests/support/text_layout_audit.h"

namespace tavlimo {
namespace {

// Loads small QML views and compares the faults that the audit reports with what a reader would
// notice. The table holds views that can be judged as soon as they have settled, each with a piece
// of the expected fault text or none. The popup and the scrolling view have tests of their own,
// because something must happen between loading and auditing. All of them share one fixture, which
// wraps the snippet into a whole QML document and owns the audit.
struct AuditCase {
    const char* name;
    const char* body;
    // A part of a fault expected; none when the view is fine.
    const char* fault;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AuditCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const AuditCase& c, std::ostream* out) { *out << c.name; }

// The parameter interface is added to the screen fixture, so TEST_P and TEST_F can use the same
// class. GetParam may be called only in the TEST_P.
class TextLayoutAuditTest : public test::ScreenFixture, public ::testing::WithParamInterface<AuditCase> {
protected:
    bool show(const char* body)
    {
        // The imports and the root item are added here, so a body holds only child items and may
        // refer to root.
        const QByteArray qml =
            QByteArray("import QtQuick\nimport QtQuick.Controls\nItem {\n id: root\n") + body + "\n}\n";
        return loadSource(qml, {}, QSize(393, 400));
    }
    // Texts with the object name listedName may be cut. CutLabel and CutNameInAList both elide
    // their text, and this name is what makes the second one acceptable.
    test::TextLayoutAudit audit_{{QStringLiteral("listedName")}};
};

TEST_P(TextLayoutAuditTest, FindsWhatAReaderFinds)
{
    const AuditCase& c = GetParam();
    ASSERT_TRUE(show(c.body));
    settle();
    const QStringList faults = audit_.faults(view());
    // No expected fault means that the view must be entirely clean, so any report fails the case
    // and is printed.
    if (!c.fault) {
        EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
        return;
    }
    // One report containing the expected piece is enough, and others beside it are allowed. The
    // piece leaves out the parts of a report that differ, such as the font size after "is shrunk
    // to".
    EXPECT_FALSE(faults.filter(QString::fromUtf8(c.fault)).isEmpty()) << faults.join(u'\n').toStdString();
}

// Several cases come in pairs that differ in one respect. The second text at x 80 starts inside
// the first, at x 200 it lies clear of it. The wrapped address overflows a row fixed at 20 high,
// but fits a Column, which grows with it. A label is cut either by eliding or by a line limit of
// 1. The shrunk label may go from 10 down to 7 pixels to fit a width of 74.
INSTANTIATE_TEST_SUITE_P(
    Views, TextLayoutAuditTest,
    ::testing::Values(
        AuditCase{"TwoTextsOverEachOther", R"(
            Text { objectName: "left"; text: "Forgot password?"; font.pixelSize: 17 }
            Text { x: 80; objectName: "right"; text: "No account? Sign up"; font.pixelSize: 17 })",
                  "are drawn over each other"},
        AuditCase{"TextsSideBySide", R"(
            Text { text: "Forgot password?"; font.pixelSize: 17 }
            Text { x: 200; text: "Sign up"; font.pixelSize: 17 })",
                  nullptr},
        AuditCase{"HiddenAndTransparentTextsAreNotSeen", R"(
            Text { text: "Forgot password?"; font.pixelSize: 17 }
            Text { visible: false; text: "No account? Sign up"; font.pixelSize: 17 }
            Item { opacity: 0; Text { text: "No account? Sign up"; font.pixelSize: 17 } })",
                  nullptr},
        AuditCase{"TextOutsideItsRow", R"(
            Rectangle { objectName: "row"; width: 120; height: 44
                Text { text: "Adresse des Synchronisierungsdienstes"; font.pixelSize: 17 } })",
                  "runs outside row"},
        AuditCase{"TextBelowItsRow", R"(
            Rectangle { objectName: "row"; width: 200; height: 20
                Text { width: 200; wrapMode: Text.Wrap; font.pixelSize: 17
                       text: "Adresse des Synchronisierungsdienstes" } })",
                  "runs outside row"},
        AuditCase{"WrappedTextInItsRow", R"(
            Column { objectName: "row"; width: 200
                Text { width: parent.width; wrapMode: Text.Wrap; font.pixelSize: 17
                       text: "Adresse des Synchronisierungsdienstes" } })",
                  nullptr},
        AuditCase{"CutLabel", R"(
            Text { objectName: "label"; width: 120; elide: Text.ElideRight; font.pixelSize: 17
                   text: "Sign in with Orvanta account" })",
                  "is cut short"},
        AuditCase{"CutByALineLimit", R"(
            Text { objectName: "label"; width: 120; wrapMode: Text.Wrap; maximumLineCount: 1; font.pixelSize: 17
                   text: "Sign in with Orvanta account" })",
                  "is cut short"},
        AuditCase{"CutNameInAList", R"(
            Text { objectName: "listedName"; width: 40; elide: Text.ElideRight; font.pixelSize: 17
                   text: "Chrome on Linux" })",
                  nullptr},
        AuditCase{"LabelShrunkToFit", R"(
            Text { width: 74; fontSizeMode: Text.HorizontalFit; minimumPixelSize: 7; font.pixelSize: 10
                   text: "Área de transferência" })",
                  "is shrunk to"},
        AuditCase{"AListHeaderAboveItsRows", R"(
            ListView { anchors.fill: parent; model: 3
                header: Text { text: "Available devices"; font.pixelSize: 13 }
                delegate: Text { text: "Device " + index; font.pixelSize: 17 } })",
                  nullptr}),
    [](const ::testing::TestParamInfo<AuditCase>& info) { return std::string(info.param.name); });

TEST_F(TextLayoutAuditTest, APopupLiesOverThePageOnPurpose)
{
    ASSERT_TRUE(show(R"(
        Text { text: "Trusted Devices"; font.pixelSize: 17 }
        Popup { objectName: "popup"; Text { text: "Remove all trusts?"; font.pixelSize: 17 } })"));
    // A Popup is a QObject and not an item, so it is looked up among the objects and opened by
    // name.
    QObject* popup = root()->findChild<QObject*>(QStringLiteral("popup"));
    QMetaObject::invokeMethod(popup, "open");
    // opened turns true only after the enter transition, so the audit sees the popup in its final
    // place over the title.
    ASSERT_TRUE(waitFor([&] { return property(popup, QStringLiteral("opened")).toBool(); }));
    const QStringList faults = audit_.faults(view());
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

TEST_F(TextLayoutAuditTest, ScrollingBringsOutATextThatSlidesOverAnother)
{
    // Content that scrolls without a clip slides over the title above it.
    ASSERT_TRUE(show(R"(
        Text { objectName: "title"; text: "Connection Info"; font.pixelSize: 34 }
        Flickable { y: 50; width: parent.width; height: 300; contentHeight: 700
            Text { y: 20; objectName: "status"; text: "Running · Port 5151"; font.pixelSize: 34 } })"));
    // At rest the status text lies at 50 + 20 = 70, below the title at the top. The content is 700
    // high in a frame of 300, so it can scroll by up to 400. After 50 of that the status is at 20,
    // within the title's 34 pixel line.
    settle();
    EXPECT_TRUE(audit_.faults(view()).isEmpty()) << "at rest they lie apart";
    // The callback lets the view settle while the audit scrolls, so that positions are read after
    // the layout has caught up.
    const QStringList faults = audit_.faultsWhileScrolling(view(), [this] { settle(); });
    // The two texts overlap over a whole range of scroll positions, yet the pair must be reported
    // once.
    ASSERT_EQ(faults.size(), 1) << faults.join(u'\n').toStdString();
    EXPECT_TRUE(faults.first().contains(QStringLiteral("are drawn over each other"))) << faults.first().toStdString();
    // The Flickable is the second child, after the title. value gives null if there is no such
    // child, which the next check catches.
    auto* scroller = qobject_cast<QQuickItem*>(root()->childItems().value(1));
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(property(scroller, QStringLiteral("contentY")).toReal(), 0) << "the view ends where it started";
}

} // namespace
} // namespace tavlimo
