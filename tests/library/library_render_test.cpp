// The library and continue-watching views load without QML errors and are drawn at 1280×720
// and 1920×1080 and at phone sizes, left to right and mirrored (PNGs under OMBRIX_RENDER_OUT),
// with the options dialog over the library.
#include <gtest/gtest.h>

#include "library_support.h"
#include "screens/library/continue_watching_screen.h"
#include "screens/library/library_screen.h"
#include "ui/kit/motion_policy.h"
#include "widgets/library/library_options_dialog.h"

namespace ombrix {
namespace {

using libtest::item;

QList<Channel> libraryItems() {
  return {item("BBC News HD", "live", "l1"),
          item(QString::fromUtf8("الجزيرة"), "live", "l2"),
          item("Jazz FM", "radio", "r1"),
          item("Sports 1", "live", "l3", "unavail:v:abc"),
          item("The Long Road (2021)", "movie", "m1"),
          item("Night Train (1999)", "movie", "m2", "unavail:s:tok"),
          item("Ocean Deep", "movie", "m3"),
          item("Harbour Lights", "series", "s1"),
          item("Second City", "series", "s2")};
}

LibraryPorts renderPorts(bool rtl) {
  LibraryPorts p;
  const QString code = rtl ? QStringLiteral("ar") : QStringLiteral("en");
  p.l10n = [code] { return AppLocalizations::forLanguageCode(code); };
  p.rtl = [rtl] { return rtl; };
  return p;
}

TEST(LibraryRenderTest, LibraryAndContinueWatching) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  for (const bool rtl : {false, true}) {
    LibraryScreen library(renderPorts(rtl), libraryItems());
    const QStringList errors = libtest::renderViews(rtl ? QStringLiteral("library_ar") : QStringLiteral("library"),
                                                    {{QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &library}});
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // The touch variant on a phone-sized window.
    const QStringList phoneErrors = libtest::renderViews(
        rtl ? QStringLiteral("library_phone_ar") : QStringLiteral("library_phone"),
        {{QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &library}}, {QSize(400, 860), QSize(860, 420)});
    EXPECT_TRUE(phoneErrors.isEmpty()) << phoneErrors.join('\n').toStdString();

    LibraryScreen empty(renderPorts(rtl), {});
    const QStringList emptyErrors = libtest::renderViews(
        rtl ? QStringLiteral("library_empty_ar") : QStringLiteral("library_empty"),
        {{QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &empty}}, {QSize(1280, 720)});
    EXPECT_TRUE(emptyErrors.isEmpty()) << emptyErrors.join('\n').toStdString();

    CwPorts cp;
    const QString code = rtl ? QStringLiteral("ar") : QStringLiteral("en");
    cp.l10n = [code] { return AppLocalizations::forLanguageCode(code); };
    cp.continueWatching = [] {
      return QList<Channel>{item("The Long Road (2021)", "movie", "u1", "m1"),
                            item("EN | Ocean Deep and the Very Long Title of the Sequel", "movie", "u2", "m2"),
                            item("Harbour Lights S01E02", "series", "u3", "e1")};
    };
    cp.recentLive = [] { return QList<Channel>{item("BBC News HD", "live", "l1", "l1"), item("Jazz FM", "radio", "r1", "r1")}; };
    cp.position = [](const QString& id) { return id == "m1" ? std::optional<qint64>(40'000) : std::nullopt; };
    cp.duration = [](const QString& id) { return id == "m1" ? std::optional<qint64>(100'000) : std::nullopt; };
    ContinueWatchingScreen cw(cp);
    cw.load();
    const QStringList cwErrors = libtest::renderViews(rtl ? QStringLiteral("continue_ar") : QStringLiteral("continue"),
                                                      {{QUrl(QString::fromLatin1(ContinueWatchingScreen::kViewUrl)), &cw}});
    EXPECT_TRUE(cwErrors.isEmpty()) << cwErrors.join('\n').toStdString();
    // Phone rows: narrower cards, two-line titles, the provider tag after the caption.
    const QStringList cwPhoneErrors = libtest::renderViews(
        rtl ? QStringLiteral("continue_phone_ar") : QStringLiteral("continue_phone"),
        {{QUrl(QString::fromLatin1(ContinueWatchingScreen::kViewUrl)), &cw}}, {QSize(400, 860), QSize(860, 420)});
    EXPECT_TRUE(cwPhoneErrors.isEmpty()) << cwPhoneErrors.join('\n').toStdString();

    LibraryOptionsDialog dialog(libraryItems()[4], {}, AppLocalizations::forLanguageCode(code));
    const QStringList dialogErrors = libtest::renderViews(
        rtl ? QStringLiteral("library_options_ar") : QStringLiteral("library_options"),
        {{QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &library},
         {QUrl(QStringLiteral("qrc:/widgets/library/qml/LibraryOptionsDialog.qml")), &dialog}},
        {QSize(1280, 720)});
    EXPECT_TRUE(dialogErrors.isEmpty()) << dialogErrors.join('\n').toStdString();
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

}  // namespace
}  // namespace ombrix
