// QML sees the texts of the current language and its bindings follow a language change.
#include "l10n/localization_bridge.h"
#include "qstring_print.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>

#include <gtest/gtest.h>

using ombrix::AppLocalizations;
using ombrix::LocalizationBridge;

// Exposes a bridge to a QML engine as the context property `l10n`, switches its language and reads
// the bound properties back through the root object. The bindings are created once, so new values
// after a switch can come only from change notification. The second test calls the bridge directly
// from C++, without an engine.
TEST(LocalizationBridge, QmlBindingsFollowTheLanguage) {
  LocalizationBridge bridge("en");
  QQmlEngine engine;
  engine.rootContext()->setContextProperty("l10n", &bridge);
  QQmlComponent component(&engine);
  // `text("settings")` is a method call, which a binding cannot track. The comma expression first
  // reads `languageCode`, so the binding depends on that property, and then yields the text.
  component.setData(R"(
    import QtQml
    QtObject {
      property string title: l10n.strings.tvGuide
      property string byKey: (l10n.languageCode, l10n.text("settings"))
      property bool rtl: l10n.rtl
      property int direction: l10n.layoutDirection
    })",
                    QUrl("qrc:/test/Bridge.qml"));
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  EXPECT_EQ(root->property("title").toString(), "TV Guide");
  EXPECT_EQ(root->property("byKey").toString(), "Settings");
  EXPECT_FALSE(root->property("rtl").toBool());

  QSignalSpy changed(&bridge, &LocalizationBridge::languageChanged);
  bridge.setLanguageCode("ar");
  EXPECT_EQ(changed.count(), 1);
  const AppLocalizations ar = AppLocalizations::forLanguageCode("ar");
  EXPECT_EQ(root->property("title").toString(), ar.tvGuide());
  EXPECT_EQ(root->property("byKey").toString(), ar.settings());
  EXPECT_TRUE(root->property("rtl").toBool());
  EXPECT_EQ(root->property("direction").toInt(), int(Qt::RightToLeft));

  // Same language again ("no" and "nb" are one language): no change signal.
  bridge.setLanguageCode("nb");
  bridge.setLanguageCode("no");
  // One signal came from "ar" and one from "nb"; "no" is stored as "nb" and adds none.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(bridge.languageCode(), "nb");
}

TEST(LocalizationBridge, FillAndNativeNames) {
  LocalizationBridge bridge("de");
  EXPECT_EQ(bridge.fill("libraryShowing", {{"n", 3}, {"m", 9}}),
            AppLocalizations::forLanguageCode("de").libraryShowing(3, 9));
  // An unknown key comes back as its own text.
  EXPECT_EQ(bridge.text("noSuchKey"), "noSuchKey");
  EXPECT_EQ(bridge.nativeLanguageLabel("fi"), "Suomi");
  EXPECT_EQ(bridge.supportedLanguageCodes().size(), 10);
}
