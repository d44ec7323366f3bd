// The verification dialog over the real root view, in languages whose scripts need fonts of
// their own: every text comes from the catalogue, nothing is drawn as a box, and a language
// change while the dialog is open re-renders it and the views on the window.
#include "app/core/services/verification_dialog_service.h"
#include "app/core/startup/my_app.h"
#include "app/core/services/verification_dialog_view_model.h"
#include "app/l10n/app_localizations.h"
#include "runtime/engine.h"
#include "tests/support/missing_glyphs.h"
#include "tests/support/qt_printers.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/virtual_clock.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

QCoro::Task<QString> storedLanguage(QString code)
{
    co_return code;
}

// The application's root view in the runtime's window, in the stored language, with the
// verification dialog installed on that window as start-up does.
class VerificationDialogLanguagesTest : public test::ScreenFixture {
protected:
    void start(const QString& language)
    {
        engine_ = std::make_unique<runtime::Engine>();
        RootViewServices services;
        services.languageCode = [language] { return storedLanguage(language); };
        services.systemLanguage = [] { return QStringLiteral("en"); };
        app_ = std::make_unique<MyApp>(engine_.get(), services, clock_,
                                       [this](QQuickWindow* window) { dialog_.setRootWindow(window); });
        ASSERT_TRUE(app_->start());
        engine_->view()->resize(393, 852);
        engine_->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(engine_->view()));
        test::drainEvents();
    }

    // Two connections wait for the code and no rows are known yet: the prompt names their number.
    QQuickItem* showDialog()
    {
        dialog_.showVerificationDialog([] {}, 2, {}, QStringLiteral("042137"));
        if (!QTest::qWaitFor([&] { return dialog_.isDialogShown(); }, 5000))
            return nullptr;
        QTest::qWait(50);
        return dialog_.currentDialog()->property("contentItem").value<QQuickItem*>();
    }

    static QString textOf(QQuickItem* content, const char* name)
    {
        QQuickItem* item = test::findItem(content, QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }

    void TearDown() override
    {
        dialog_.closeVerificationDialog();
        test::drainEvents();
        // The window and its views go before the state they are bound to.
        engine_.reset();
        app_.reset();
        ScreenFixture::TearDown();
    }

    test::VirtualClock clock_;
    VerificationDialogService dialog_;
    std::unique_ptr<runtime::Engine> engine_;
    std::unique_ptr<MyApp> app_;
};

// One program run per language: the Controls style is chosen once per process.
class VerificationDialogInLanguage : public VerificationDialogLanguagesTest,
                                     public ::testing::WithParamInterface<const char*> {};

TEST_P(VerificationDialogInLanguage, ShowsTheCatalogueTextsWithoutMissingGlyphs)
{
    const QString language = QString::fromLatin1(GetParam());
    start(language);
    const AppLocalizations& texts = AppLocalizations::lookup(language);
    QQuickItem* content = showDialog();
    ASSERT_TRUE(content);
    EXPECT_EQ(textOf(content, "titleText"), texts.connectionVerification());
    EXPECT_EQ(textOf(content, "promptText"), texts.verifyingMultipleDevicesConnection(QStringLiteral("2")));
    EXPECT_EQ(textOf(content, "hintText"), texts.enterVerificationCodeOnWeb());
    EXPECT_EQ(textOf(content, "rejectButton"), texts.rejectRemainingConnections(QStringLiteral("2")));
    EXPECT_EQ(textOf(content, "codeText"), QStringLiteral("042137"));
    EXPECT_NE(texts.connectionVerification(), AppLocalizations::lookup(u"en").connectionVerification());
    const QFont titleFont = test::findItem(content, QStringLiteral("titleText"))->property("font").value<QFont>();
    ASSERT_TRUE(test::drawsMissingGlyphs(QString::fromUcs4(U"\U0010FFFD"), titleFont)) << "the check sees a box";
    const QStringList boxes = test::textsWithMissingGlyphs(content);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    const QImage shot = engine_->view()->grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(screenshotDir() + QStringLiteral("/verification_dialog_") + language + QStringLiteral(".png")));
}

INSTANTIATE_TEST_SUITE_P(ScriptsWithFontsOfTheirOwn, VerificationDialogInLanguage, ::testing::Values("zh", "ja", "de"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(VerificationDialogLanguagesTest, ALanguageChangeReRendersTheOpenDialogAndTheViews)
{
    start(QStringLiteral("zh"));
    QQmlComponent component(engine_->view()->engine());
    component.setData("import QtQuick\nimport Tavlimo\n"
                      "Text { objectName: \"probe\"; text: AppLocalizations.texts.cancel }\n",
                      QUrl());
    std::unique_ptr<QObject> probe(component.create());
    ASSERT_TRUE(probe) << component.errorString().toStdString();
    qobject_cast<QQuickItem*>(probe.get())->setParentItem(engine_->view()->rootObject());
    EXPECT_EQ(probe->property("text").toString(), QStringLiteral("取消"));
    QQuickItem* content = showDialog();
    ASSERT_TRUE(content);
    EXPECT_EQ(textOf(content, "titleText"), QStringLiteral("连接验证"));

    app_->state()->changeLocale(QStringLiteral("de"));
    EXPECT_EQ(textOf(content, "titleText"), QStringLiteral("Verbindungsbestätigung"));
    EXPECT_EQ(textOf(content, "rejectButton"), QStringLiteral("Übrige 2 Verbindungen ablehnen"));
    EXPECT_EQ(probe->property("text").toString(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(app_->state()->localizations()->localeName(), QStringLiteral("de"));

    app_->state()->changeLocale(QStringLiteral("it"));
    EXPECT_EQ(textOf(content, "titleText"), QStringLiteral("Connection Verification")) << "Italian reads English";
    EXPECT_EQ(probe->property("text").toString(), QStringLiteral("Cancel"));
}

} // namespace
} // namespace tavlimo
