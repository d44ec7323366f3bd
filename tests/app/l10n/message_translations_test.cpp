// The texts the other seven languages must carry as given: arguments placed where each
// language puts them, the plural forms and rules, the keys that share or must not share a
// text, and the layout of multi-line texts.
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_languages.h"
#include "app/l10n/supported_locales.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Uses lookupAppLocalizations because it throws UnsupportedLocaleError for a language the
// application does not speak. AppLocalizations::lookup would answer with the English texts
// instead, and a mistyped locale would show up only as a puzzling mismatch.
const AppLocalizations& table(const char* locale)
{
    return lookupAppLocalizations(QString::fromLatin1(locale));
}

// The text is already built when a row is made, so the message calls of a list all run before its
// first comparison. The locale only labels a failure; nothing ties it to the table() call beside
// it, so the two must be kept the same by hand.
struct Expectation {
    const char* locale;
    QString actual;
    const char* expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run shows each wrong row of the list with
// its locale.
void expectAll(std::initializer_list<Expectation> cases)
{
    // The expected texts are UTF-8 bytes. Read as Latin-1, the "ä" of "Gerät" would turn into two
    // characters and the row would fail.
    for (const Expectation& c : cases)
        EXPECT_EQ(c.actual, QString::fromUtf8(c.expected)) << c.locale;
}

TEST(MessageTranslationsTest, LookupTakesTheLanguageOfAnyRegionOrScript)
{
    // Underscore and hyphen both end the language subtag, and a script in the middle is passed
    // over: "zh-Hant-HK" gives "zh". A region therefore gets the texts of its language and not a
    // variant.
    const struct {
        const char* locale;
        const char* language;
    } cases[] = {{"zh_TW", "zh"}, {"zh-Hant-HK", "zh"}, {"pt_PT", "pt"}, {"pt_BR", "pt"}, {"de_AT", "de"},
                 {"en_GB", "en"}, {"es_MX", "es"}, {"fr_CA", "fr"}, {"ja_JP", "ja"}, {"ko_KR", "ko"}};
    for (const auto& c : cases)
        EXPECT_EQ(table(c.locale).localeName(), QString::fromLatin1(c.language)) << c.locale;
    // localeName() above shows only what a table says of itself; the cast shows which class was
    // chosen. Casting pointers yields null for a wrong class, where casting references would
    // throw.
    EXPECT_NE(dynamic_cast<const AppLocalizationsZh*>(&table("zh_TW")), nullptr);
    EXPECT_NE(dynamic_cast<const AppLocalizationsPt*>(&table("pt_PT")), nullptr);
}

TEST(MessageTranslationsTest, DeviceCountFollowsEachLanguagesPluralRule)
{
    // Zero is where the rules part: French and Portuguese take the singular ("0 appareil", "0
    // dispositivo"), Spanish and German the plural ("0 dispositivos", "0 Geräte"). The pt_PT row
    // shows that a region brings no rule of its own. The millions are tested because CLDR gives
    // them a separate plural category in Spanish and French; they must still get the ordinary
    // plural, with the digits ungrouped. Japanese, Korean and Chinese have one form with a counter
    // word.
    expectAll({
        {"pt_PT", table("pt_PT").clipboardDevicesCount(0), "0 dispositivo"},
        {"pt", table("pt").clipboardDevicesCount(2), "2 dispositivos"},
        {"es", table("es").clipboardDevicesCount(0), "0 dispositivos"},
        {"es", table("es").clipboardDevicesCount(1), "1 dispositivo"},
        {"es", table("es").clipboardDevicesCount(1000000), "1000000 dispositivos"},
        {"fr", table("fr").clipboardDevicesCount(0), "0 appareil"},
        {"fr", table("fr").clipboardDevicesCount(1), "1 appareil"},
        {"fr", table("fr").clipboardDevicesCount(2000000), "2000000 appareils"},
        {"de", table("de").clipboardDevicesCount(1), "1 Gerät"},
        {"de", table("de").clipboardDevicesCount(0), "0 Geräte"},
        {"ja", table("ja").clipboardDevicesCount(1), "1 台"},
        {"ja", table("ja").clipboardDevicesCount(3), "3 台"},
        {"ko", table("ko").clipboardDevicesCount(3), "3대"},
        {"zh", table("zh").clipboardDevicesCount(3), "3 台"},
    });
}

TEST(MessageTranslationsTest, ArgumentsStandWhereEachLanguagePutsThem)
{
    const QString device = QStringLiteral("Desk");
    const QString ip = QStringLiteral("10.0.0.2");
    // The time is put in as it comes, so a single letter is enough to show its place: "T" gives
    // "Tにペアリング" in Japanese and "T 페어링" in Korean.
    const QString time = QStringLiteral("T");
    expectAll({
        {"zh", table("zh").verifyingMultipleDevicesConnection(QStringLiteral("3")),
         "有 3 个设备正在尝试连接，请确认验证码："},
        {"ja", table("ja").deleteDeviceHistoryConfirm(device),
         "「Desk」のデバイス履歴を削除しますか？このデバイスからのすべてのメッセージが削除されます。ペアリングは保持されます。「信頼済みデバイス」で解除できます。"},
        {"ko", table("ko").deleteDeviceHistoryConfirm(device),
         "\"Desk\"의 기기 기록을 삭제할까요? 이 기기의 모든 메시지가 제거됩니다. 페어링은 유지되며 \"신뢰할 수 있는 기기\"에서 해제할 수 있습니다."},
        {"de", table("de").clipboardRemoveTitle(device), "Desk entfernen?"},
        {"ja", table("ja").clipboardRemoveTitle(device), "Deskを削除しますか？"},
        {"ko", table("ko").clipboardRemoveTitle(device), "Desk을(를) 제거할까요?"},
        {"de", table("de").clipboardThisDeviceNamed(QStringLiteral("Mac")), "Dieses Gerät (Mac)"},
        {"es", table("es").clipboardThisDeviceNamed(QStringLiteral("Mac")), "Este dispositivo (Mac)"},
        {"fr", table("fr").clipboardThisDeviceNamed(QStringLiteral("Mac")), "Cet appareil (Mac)"},
        {"pt", table("pt").clipboardThisDeviceNamed(QStringLiteral("Mac")), "Este dispositivo (Mac)"},
        {"de", table("de").timeMinutesAgo(5), "vor 5 Min."},
        {"es", table("es").timeMinutesAgo(5), "hace 5 min"},
        {"fr", table("fr").timeMinutesAgo(5), "il y a 5 min"},
        {"pt", table("pt").timeMinutesAgo(5), "há 5 min"},
        {"de", table("de").timeHoursAgo(3), "vor 3 Std."},
        {"es", table("es").timeHoursAgo(3), "hace 3 h"},
        {"fr", table("fr").timeHoursAgo(3), "il y a 3 h"},
        {"pt", table("pt").timeHoursAgo(3), "há 3 h"},
        {"de", table("de").timeDaysAgo(2), "vor 2 T."},
        {"es", table("es").timeDaysAgo(2), "hace 2 d"},
        {"fr", table("fr").timeDaysAgo(2), "il y a 2 j"},
        {"pt", table("pt").timeDaysAgo(2), "há 2 d"},
        {"ja", table("ja").trustedDeviceLastIp(ip), "10.0.0.2 から"},
        {"ko", table("ko").trustedDeviceLastIp(ip), "10.0.0.2에서"},
        {"ja", table("ja").trustedDevicePairedAt(time), "Tにペアリング"},
        {"ko", table("ko").trustedDevicePairedAt(time), "T 페어링"},
        {"zh", table("zh").trustedDevicePairedAt(time), "T配对"},
        {"ja", table("ja").trustedDeviceRemoveAllConfirm(4), "4 台すべて、次回の接続時に接続コードが必要になります。"},
        {"ko", table("ko").trustedDeviceRemoveAllConfirm(4), "4대 모두 다음 연결 시 연결 코드가 다시 필요합니다."},
        {"fr", table("fr").accountResendCodeCountdown(59), "Renvoyer (59 s)"},
    });
}

TEST(MessageTranslationsTest, KeysThatShareATextShareItInEveryLanguage)
{
    // The loop takes the list the application declares, English included, so a language added
    // there is held to these pairs without a change here.
    for (const QString& language : SupportedLocales::languages()) {
        const AppLocalizations& texts = AppLocalizations::lookup(language);
        const std::string at = language.toStdString();
        // Two keys are compared with each other and not with a literal. A translation may be
        // reworded freely, as long as both keys of the pair change together.
        EXPECT_EQ(texts.messageCopied(), texts.clipboardCopied()) << at;
        EXPECT_EQ(texts.fileSendLabel(), texts.clipboardSendAction()) << at;
        EXPECT_EQ(texts.devicesTab(), texts.clipboardPlatformOther()) << at;
        EXPECT_EQ(texts.accountResetPasswordButton(), texts.accountResetPasswordTitle()) << at;
        EXPECT_EQ(texts.copyMessage(), texts.clipboardCopy()) << at;
        // These two are compared with a literal because they must read the same in all the
        // languages.
        EXPECT_EQ(texts.clipboardPlatformMac(), QStringLiteral("Mac")) << at;
        EXPECT_EQ(texts.clipboardPlatformIos(), QStringLiteral("iPhone")) << at;
        // Korean is left out on purpose: it separates with a comma and a space like the European
        // languages, while Japanese and Chinese use "、" with no space after it.
        const bool ideographic = language == QLatin1String("ja") || language == QLatin1String("zh");
        EXPECT_EQ(texts.clipboardSourceSeparator(), ideographic ? QStringLiteral("、") : QStringLiteral(", ")) << at;
    }
}

TEST(MessageTranslationsTest, KeysWithOneEnglishTextKeepTheirOwnTexts)
{
    // Each row joins the texts of its keys, so one comparison covers them all; the bar marks where
    // one ends. Which keys coincide differs by language: in French the login button and the
    // expired-session link share "Se connecter", in Chinese the title and the button share "登录".
    // Merging two keys would thus break some language. The last row differs only in the
    // apostrophe, straight in one text and curly in the other, so an editor must not even them
    // out.
    expectAll({
        {"zh", table("zh").audio() + table("zh").audioFile(), "音频音频文件"},
        {"zh", table("zh").video() + table("zh").videoFile(), "视频视频文件"},
        {"zh", table("zh").document() + table("zh").documentFile(), "文档文档文件"},
        {"de", table("de").clipboardTitle() + "|" + table("de").clipboardSwitchTitle(),
         "Zwischenablage-Synchronisierung|Synchronisierung"},
        {"es", table("es").clipboardTitle() + "|" + table("es").clipboardSwitchTitle(),
         "Sincronización del portapapeles|Sincronización"},
        {"fr", table("fr").clipboardTitle() + "|" + table("fr").clipboardSwitchTitle(),
         "Synchronisation du presse-papiers|Synchronisation"},
        {"pt", table("pt").clipboardTitle() + "|" + table("pt").clipboardSwitchTitle(),
         "Sincronização da área de transferência|Sincronização"},
        {"ja", table("ja").email() + "|" + table("ja").accountEmailPlaceholder(), "メール|メールアドレス"},
        {"zh", table("zh").email() + "|" + table("zh").accountEmailPlaceholder(), "电子邮件|邮箱"},
        {"pt", table("pt").clipboardDeviceOnline() + "|" + table("pt").onlineBadge(), "On-line|Online"},
        {"zh", table("zh").accountErrorPasswordLength() + "|" + table("zh").accountPasswordRule(),
         "密码长度需为 8–128 位|密码长度为 8–128 位"},
        {"ja", table("ja").accountSendCode() + "|" + table("ja").accountDeleteSendCode(), "コードを送信|確認コードを送信"},
        {"ko", table("ko").accountSendCode() + "|" + table("ko").accountDeleteSendCode(), "코드 전송|인증 코드 보내기"},
        {"fr",
         table("fr").accountLoginTitle() + "|" + table("fr").accountLoginButton() + "|"
             + table("fr").accountSessionExpiredSignIn(),
         "Connexion|Se connecter|Se connecter"},
        {"zh",
         table("zh").accountLoginTitle() + "|" + table("zh").accountLoginButton() + "|"
             + table("zh").accountSessionExpiredSignIn(),
         "登录|登录|去登录"},
        {"fr", table("fr").accountRegisterTitle() + "|" + table("fr").accountRegisterButton(), "Inscription|S'inscrire"},
        {"fr", table("fr").timeJustNow() + "|" + table("fr").clipboardJustNow(), "à l'instant|à l’instant"},
    });
}

TEST(MessageTranslationsTest, TheSupportAddressEndsTheSentenceExceptInJapaneseAndKorean)
{
    // Taken from the application, so that a new address needs no change here.
    const QString address = AppLocalizations::supportEmail();
    for (const QString& language : SupportedLocales::languages()) {
        const QString text = AppLocalizations::lookup(language).unableToLaunchEmailApp();
        // This has to be asserted first. A Japanese or Korean text that lost the address would
        // also not end with it, and the check below would pass.
        ASSERT_TRUE(text.contains(address)) << language.toStdString();
        const bool inside = language == QLatin1String("ja") || language == QLatin1String("ko");
        EXPECT_EQ(text.endsWith(address), !inside) << language.toStdString() << ": " << text.toStdString();
    }
}

TEST(MessageTranslationsTest, TheDeletionWarningKeepsItsBlankLinesAndBulletsInEveryLanguage)
{
    for (const QString& language : SupportedLocales::languages()) {
        // Splitting at double line breaks finds the blank lines, so three parts mean exactly two
        // of them.
        const QStringList paragraphs = AppLocalizations::lookup(language).accountDeleteWarningBody().split(QStringLiteral("\n\n"));
        // The middle part is indexed below, so a wrong count has to stop the test here.
        ASSERT_EQ(paragraphs.size(), 3) << language.toStdString();
        // A stray line break at either edge of the list shows up as an empty extra line: it raises
        // the count to four and also fails the bullet check.
        const QStringList bullets = paragraphs[1].split(u'\n');
        EXPECT_EQ(bullets.size(), 3) << language.toStdString();
        for (const QString& bullet : bullets)
            EXPECT_TRUE(bullet.startsWith(QStringLiteral("• "))) << language.toStdString() << ": " << bullet.toStdString();
    }
}

} // namespace
} // namespace tavlimo
