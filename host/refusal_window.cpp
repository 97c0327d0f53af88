/*
 * Builds the texts for a start that was kept out and shows them in a small window with an event
 * loop of its own, while a second thread goes on trying to get the data. Closing the window and a
 * successful try both end that loop. The thread is then told to stop and joined, and its result,
 * not the loop's exit code, decides what the caller hears. Nothing here needs the main UI engine,
 * since this runs before one exists.
 */
#include "refusal_window.h"

#include "l10n/app_localizations.h"
#include "platform/app_dirs.h"
#include "platform/preferences_peek.h"
#include "ui/kit/fonts.h"

#include <QColor>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <cstdio>
#include <thread>

namespace ombrix::host {
namespace {

// Must equal the root's width in kQml: the text wraps at 640 - 80 = 560 there, and the window's
// height is taken from that layout.
constexpr int kWidth = 640;

// Its one control, the button, always has the focus: it is drawn with the focus ring.
constexpr char kQml[] = R"(
import QtQuick
Rectangle {
  id: root
  required property string title
  required property string body
  required property string folder
  required property string computer
  required property string program
  required property string button
  required property bool rtl
  width: 640
  height: column.implicitHeight + 80
  color: "#12161c"
  Column {
    id: column
    x: 40
    y: 40
    width: root.width - 80
    spacing: 14
    Text { width: parent.width; text: root.title; color: "#ffffff"; font.pixelSize: 26; font.weight: Font.DemiBold; wrapMode: Text.Wrap }
    Text { width: parent.width; text: root.body; color: "#d5dbe1"; font.pixelSize: 18; wrapMode: Text.Wrap }
    Text { width: parent.width; text: root.folder; color: "#9aa5b1"; font.pixelSize: 16; wrapMode: Text.WrapAtWordBoundaryOrAnywhere }
    Text { width: parent.width; visible: root.computer !== ""; text: root.computer; color: "#9aa5b1"; font.pixelSize: 16; wrapMode: Text.Wrap }
    Text { width: parent.width; visible: root.program !== ""; text: root.program; color: "#9aa5b1"; font.pixelSize: 16; wrapMode: Text.Wrap }
    Item { width: 1; height: 10 }
    Rectangle {
      x: root.rtl ? parent.width - width : 0
      width: Math.max(140, label.implicitWidth + 48)
      height: 48
      radius: 24
      color: "#3d7bf2"
      border.color: "#ffffff"
      border.width: 3
      Text { id: label; anchors.centerIn: parent; text: root.button; color: "#ffffff"; font.pixelSize: 18; font.weight: Font.DemiBold }
      MouseArea { anchors.fill: parent; onClicked: Qt.quit() }
    }
  }
}
)";

// OK and Back (and their keyboard forms) press the button.
class CloseKeys : public QObject {
public:
  using QObject::QObject;

protected:
  // Installed on the window, so it sees a key before the window does; true keeps the key from
  // going further.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
        case Qt::Key_Space:
        case Qt::Key_Escape:
        case Qt::Key_Back:
          QCoreApplication::quit();
          return true;
        default: break;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

// The other program's name and the other computer's name exclude each other: with otherProgram
// set, elsewhere and host are not looked at. A name that is not known leaves its field empty, and
// the window hides that row.
RefusalText refusalText(const QString& languageCode, const SingleInstance::Refusal& refusal) {
  const AppLocalizations l = AppLocalizations::forLanguageCode(languageCode);
  RefusalText t;
  if (refusal.otherProgram) {
    t.title = l.startRefusedOtherTitle();
    t.body = l.startRefusedOtherProgram();
    if (!refusal.program.isEmpty()) t.program = l.startRefusedProgram(refusal.program);
  } else {
    t.title = l.startRefusedTitle();
    t.body = refusal.elsewhere ? l.startRefusedElsewhere() : l.startRefusedHere();
    if (refusal.elsewhere && !refusal.host.isEmpty()) t.computer = l.startRefusedComputer(refusal.host);
  }
  t.folder = l.startRefusedFolder(refusal.folder);
  t.button = l.startRefusedClose();
  t.rtl = AppLocalizations::layoutDirectionFor(languageCode) == Qt::RightToLeft;
  return t;
}

QString refusalLanguageCode() {
  // This start does not hold the data, so the store is only peeked at and not opened as
  // preferences.
  const std::optional<QString> stored = platform::peekStoredString(
      platform::AppDirs::config() + QStringLiteral("/preferences.db"), QString::fromLatin1(AppLocalizations::kLocalePreferenceKey));
  return AppLocalizations::chooseLanguageCode(stored, QLocale::system());
}

namespace {

// The window's loop ends with this when what runs behind it succeeded.
constexpr int kResolved = 0x5a;

// Runs behind on a thread of its own for as long as it lives; success ends the loop through
// context (the loop's own: a success posted after the loop ended goes with it).
class Behind {
public:
  // The thread gets its own copy of behind, but whatever behind refers to must live until stop()
  // has joined. An empty behind starts no thread, and stop() then gives false.
  Behind(const std::function<bool(const std::atomic<bool>&)>& behind, QObject* context) {
    if (!behind) return;
    _thread = std::thread([this, behind, context] {
      if (!behind(_stop)) return;
      // Set before the exit is posted, so stop() reports the success even when the loop ends
      // before that post is handled.
      _resolved.store(true);
      // Queued, because this runs on the second thread: the exit is carried out on the thread
      // context belongs to.
      QMetaObject::invokeMethod(context, [] { QCoreApplication::exit(kResolved); }, Qt::QueuedConnection);
    });
  }
  ~Behind() { stop(); }
  Behind(const Behind&) = delete;
  Behind& operator=(const Behind&) = delete;
  // Ends the thread; true when it succeeded.
  bool stop() {
    _stop.store(true);
    // Waits until behind returns, so behind has to look at the flag often or the closing window
    // hangs. After the join the caller can read what behind wrote. A second call, as from the
    // destructor, finds nothing to join.
    if (_thread.joinable()) _thread.join();
    return _resolved.load();
  }

private:
  std::atomic<bool> _stop{false};
  std::atomic<bool> _resolved{false};
  std::thread _thread;
};

}  // namespace

bool showRefusal(const RefusalText& text, int quitAfterMs, const std::function<bool(const std::atomic<bool>&)>& behind) {
  kit::ensureKitFonts();
  // Declared before trying, so it is destroyed after it: the thread is joined while its context
  // still exists.
  QObject loop;
  Behind trying(behind, &loop);
  QQuickView view;
  view.setTitle(QStringLiteral("Ombrix Player"));
  view.setColor(QColor(0x12, 0x16, 0x1c));
  // Queued, so the button's click handler returns before the quit is handled.
  QObject::connect(view.engine(), &QQmlEngine::quit, &view, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);

  QQmlComponent component(view.engine());
  component.setData(QByteArray(kQml), QUrl(QStringLiteral("refusal_window.qml")));
  // The root's properties are required: one left out here makes the creation fail.
  QObject* made = component.createWithInitialProperties({{QStringLiteral("title"), text.title},
                                                         {QStringLiteral("body"), text.body},
                                                         {QStringLiteral("folder"), text.folder},
                                                         {QStringLiteral("computer"), text.computer},
                                                         {QStringLiteral("program"), text.program},
                                                         {QStringLiteral("button"), text.button},
                                                         {QStringLiteral("rtl"), text.rtl}});
  auto* root = qobject_cast<QQuickItem*>(made);
  // Also reached when something was made that is not an item; it has no owner yet, so it is
  // deleted here.
  if (!root) {
    std::fprintf(stderr, "[Host] the window saying so could not be made: %s\n", component.errorString().toUtf8().constData());
    delete made;
    return trying.stop();
  }
  // The first call hands over ownership, the second places the item in the scene; without the
  // second it would not be drawn.
  root->setParent(view.contentItem());
  root->setParentItem(view.contentItem());
  // Equal minimum and maximum fix the size, so the person cannot resize the window. A column 300
  // high gives 300 + 80 = 380; anything under 200 is raised to 200.
  const auto fit = [&view, root] {
    const QSize size(kWidth, qMax(200, int(root->height())));
    view.setMinimumSize(size);
    view.setMaximumSize(size);
    view.resize(size);
  };
  fit();
  // A later change in the text's layout changes the height, and the window follows.
  QObject::connect(root, &QQuickItem::heightChanged, &view, fit);
  CloseKeys keys;
  view.installEventFilter(&keys);

  bool shown = false;
  // Comes with each frame, so shown lets only the first one print and start the timer.
  QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&shown, &text, quitAfterMs, &view] {
    if (shown) return;
    shown = true;
    // The tests read what it says here.
    std::fprintf(stderr, "[Host] the refusal shows: %s | %s | %s | %s | %s\n", text.title.toUtf8().constData(),
                 text.body.toUtf8().constData(), text.folder.toUtf8().constData(), text.computer.toUtf8().constData(),
                 text.program.toUtf8().constData());
    std::fflush(stderr);
    if (quitAfterMs >= 0) QTimer::singleShot(quitAfterMs, &view, [] { QCoreApplication::quit(); });
  });
  if (quitAfterMs >= 0) {
    // With quitAfterMs 500, a window without a frame is given up after 120500 ms.
    QTimer::singleShot(quitAfterMs + 120000, &view, [&shown] {
      if (!shown) QCoreApplication::exit(3);
    });
  }
  view.show();
  view.raise();
  view.requestActivate();
  QCoreApplication::exec();
  // Joined before the result is read: a try that succeeds just as the person closes the window
  // still counts.
  const bool resolved = trying.stop();
  if (resolved) std::fprintf(stderr, "[Host] the data is free now: the window saying why closes\n");
  view.close();
  // A quit the window's close posted must not end the loop that runs next.
  QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
  return resolved;
}

}  // namespace ombrix::host
