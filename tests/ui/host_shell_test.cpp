// The host around the engine: the plugin registration step, the application icon with its
// desktop entry, and the URL launcher.
#include "app_icon.h"
#include "host_plugins.h"
#include "system_motion.h"
#include "url_launcher.h"

#include "ui/kit/motion_policy.h"

#include "ui/engine/ui_engine.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QWindow>
#include <gtest/gtest.h>

namespace ombrix::host {
namespace {

TEST(HostPlugins, RegisteredInTheHostsOrderAndAFailureStopsNoOther) {
  QStringList keys;
  for (const HostPlugin& p : hostPlugins()) keys << p.registrarKey;
  EXPECT_EQ(keys, (QStringList{"crash_reporting", "mpv_video_output", "mpv_video", "url_launcher"}));

  ui::UiEngine engine({});
  QStringList calls;
  const auto plugin = [&calls](const char* key, bool ok) {
    return HostPlugin{QString::fromLatin1(key), [&calls, key, ok](ui::UiEngine&) {
                        calls << QString::fromLatin1(key);
                        if (!ok && std::string(key) == "throws") throw std::runtime_error("no");
                        return ok;
                      }};
  };
  const QStringList registered =
      registerPlugins(engine, {plugin("first", true), plugin("refused", false), plugin("throws", false), plugin("last", true)});
  EXPECT_EQ(calls, (QStringList{"first", "refused", "throws", "last"}));
  EXPECT_EQ(registered, (QStringList{"first", "last"}));
}

TEST(HostIcon, EveryRenderedSizeIsBundledAndBecomesTheWindowIcon) {
  for (int size : applicationIconSizes()) {
    const QImage image(QStringLiteral(":/host/icon/%1.png").arg(size));
    EXPECT_EQ(image.size(), QSize(size, size)) << size;
    EXPECT_TRUE(image.hasAlphaChannel()) << size;
  }
  QWindow window;
  applyApplicationIcon(&window);
  const QList<QSize> sizes = window.icon().availableSizes();
  for (int size : {16, 32, 48, 256}) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
  EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
  EXPECT_EQ(QGuiApplication::desktopFileName(), QString::fromLatin1(kDesktopEntryName));
}

// The desktop entry starts this program and shows the icon installed under its name.
TEST(HostIcon, DesktopEntryNamesTheProgramAndTheIcon) {
  QFile f(QStringLiteral(OMBRIX_HOST_DIR "/icon/") + QString::fromLatin1(kDesktopEntryName) + QStringLiteral(".desktop"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), "[Desktop Entry]");
  QMap<QString, QString> entry;
  for (const QString& line : lines.mid(1)) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    ASSERT_GT(eq, 0) << line.toStdString();
    EXPECT_FALSE(entry.contains(line.left(eq))) << "twice: " << line.toStdString();
    entry.insert(line.left(eq), line.mid(eq + 1));
  }
  EXPECT_EQ(entry.value("Type"), "Application");
  EXPECT_EQ(entry.value("Name"), "Ombrix Player");
  const QString program = QFileInfo(QStringLiteral(OMBRIX_PLAYER_BIN)).fileName();
  EXPECT_EQ(entry.value("Exec").section(QLatin1Char(' '), 0, 0), program);
  EXPECT_EQ(entry.value("TryExec"), program);
  EXPECT_EQ(entry.value("Icon"), QString::fromLatin1(kDesktopEntryName));
  EXPECT_EQ(entry.value("Terminal"), "false");
  EXPECT_TRUE(entry.value("Categories").endsWith(QLatin1Char(';')));
  EXPECT_TRUE(QFileInfo::exists(QStringLiteral(OMBRIX_HOST_DIR "/icon/ombrix_player.svg")));
}

// Links the application opens go through the launcher: web links to the system browser,
// anything else (or a link carrying credentials) nowhere.
TEST(HostUrlLauncher, OnlyWebLinksWithoutCredentialsReachTheBrowser) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {{"https://manage.example.com/playlists?d=OB:01", true},
               {"http://example.com/", true},
               {"HTTPS://EXAMPLE.COM/x", true},
               {"https://bob:pw@example.com/", false},
               {"file:///etc/passwd", false},
               {"javascript:alert(1)", false},
               {"https:///nohost", false},
               {"/relative", false}};
  for (const auto& c : cases) EXPECT_EQ(HostUrlLauncher::canLaunch(QUrl(QString::fromLatin1(c.url))), c.ok) << c.url;

  HostUrlLauncher& launcher = HostUrlLauncher::instance();
  QList<QUrl> opened;
  launcher.setOpenerForTests([&opened](const QUrl& url) {
    opened << url;
    return true;
  });
  ASSERT_TRUE(launcher.install());
  EXPECT_TRUE(QDesktopServices::openUrl(QUrl(QStringLiteral("https://manage.example.com/playlists"))));
  QDesktopServices::openUrl(QUrl(QStringLiteral("https://bob:pw@manage.example.com/")));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://manage.example.com/playlists")));
  launcher.setOpenerForTests({});
  launcher.uninstall();
}

TEST(SystemMotion, GsettingsAnswer) {
  EXPECT_EQ(animationsEnabledFromGsettings("true\n"), true);
  EXPECT_EQ(animationsEnabledFromGsettings("false\n"), false);
  for (const char* other : {"", "'true'", "No such key", "1"}) EXPECT_FALSE(animationsEnabledFromGsettings(other)) << other;
}

#ifndef _WIN32
// A desktop whose setting says "no animations" turns the kit's motion off; the user's own
// setting stays as it was.
TEST(SystemMotion, TheDesktopsSettingReachesTheKit) {
  QTemporaryDir bin;
  QFile tool(bin.filePath("gsettings"));
  ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
  tool.write("#!/bin/sh\n[ \"$3\" = enable-animations ] && echo false\n");
  tool.close();
  tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.path().toUtf8() + ':' + path);
  kit::UiEnvironment& env = kit::UiEnvironment::instance();
  env.setPlatformRemovesAnimations(false);
  followSystemAnimationSetting();
  qputenv("PATH", path);
  QDeadlineTimer bound(60000);
  while (!env.platformRemovesAnimations() && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(env.platformRemovesAnimations());
  EXPECT_EQ(kit::MotionPolicy::level(), kit::MotionLevel::off);
  EXPECT_FALSE(env.reduceMotion());
  env.setPlatformRemovesAnimations(false);
}
#endif

}  // namespace
}  // namespace ombrix::host
