/*
 * Drives the QML engine, its views and the built player program as a user would, and checks
 * pixels, focus, log lines and picture lifetimes. Most tests write a small QML file to a temporary
 * directory, create a UiEngine and its view, load a root or push a route, and then send key events
 * or grab a frame. A view has to be created before anything is loaded into it, and the event loop
 * must turn before changes show. The journey test also listens to the log, where another thread
 * reports the frames drawn. The last but one test runs the player as a separate process.
 */
#include "main/app_main.h"
#include "platform/log.h"
#include "ui/engine/journey_log.h"
#include "ui/kit/page_transitions.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/text_field_model.h"
#include "ui/engine/ui_engine.h"
#include "ui/engine/view_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <mutex>

#include <atomic>

using namespace ombrix;
using namespace ombrix::ui;

namespace {

// The file is closed when f goes out of scope, so the text is on disk before the caller hands the
// path to the QML engine.
QString writeQml(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
  const QString path = dir.filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(text);
  return path;
}

// sendEvent delivers at once, without the event queue, so a test can check the effect in its next
// statement. The scan code carries the X keycode, from which the engine finds the physical key.
void sendKey(QWindow* window, QEvent::Type type, int key, quint32 scanCode, const QString& text = {}) {
  QKeyEvent e(type, key, Qt::NoModifier, scanCode, 0, 0, text);
  QCoreApplication::sendEvent(window, &e);
}

// Searches depth first along the visual children, not the QObject children, and returns the first
// match. A null start item gives null.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// Where the PNGs go: OMBRIX_RENDER_OUT when set (to look at them), else a temp dir.
QString renderOut(const QTemporaryDir& tmp) {
  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  if (out.isEmpty()) return tmp.path();
  QDir().mkpath(out);
  return out;
}

// Keeps a copy of each key event that reaches it and handles only Enter, leaving the others to
// whoever is asked next.
class RecordingModel : public ViewModel {
public:
  RecordingModel() : ViewModel("sample-screen") {}
  std::vector<KeyEvent> seen;
  KeyResult handleKey(const KeyEvent& e) override {
    seen.push_back(e);
    return e.logical == keys::Enter ? KeyResult::Handled : KeyResult::Ignored;
  }
};

// A picture whose texture factory counts itself: Qt's image cache holds the factory for as
// long as it keeps the picture.
std::atomic<int> liveProbePictures{0};

// The constructor and destructor do the counting, so the count tells how many factories Qt still
// holds, whether or not an item shows them.
class ProbePicture : public QQuickTextureFactory {
public:
  ProbePicture() { ++liveProbePictures; }
  ~ProbePicture() override { --liveProbePictures; }
  QSGTexture* createTexture(QQuickWindow* window) const override { return window->createTextureFromImage(image()); }
  QSize textureSize() const override { return {8, 8}; }
  int textureByteCount() const override { return 8 * 8 * 4; }
  QImage image() const override {
    QImage picture(8, 8, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    return picture;
  }
};

class ProbePictures : public QQuickImageProvider {
public:
  // The Texture type makes Qt call requestTexture rather than requestImage. Its image cache then
  // holds the counted factory itself.
  ProbePictures() : QQuickImageProvider(QQmlImageProviderBase::Texture) {}
  QQuickTextureFactory* requestTexture(const QString&, QSize* size, const QSize&) override {
    if (size) *size = {8, 8};
    // Qt takes ownership of the returned factory and deletes it when it lets go of the picture,
    // which is what lowers the count.
    return new ProbePicture;
  }
};

}  // namespace

TEST(RenderHarness, RootViewLoadsAndDrawsTheDarkPage) {
  UiEngine engine({});
  RenderHarness harness({640, 400});
  // The engine is passed as a QObject pointer, because the variant has to hold the type that the
  // QML property takes.
  ASSERT_TRUE(harness.load(QUrl(QString::fromLatin1(kRootViewUrl)),
                           {{"engine", QVariant::fromValue(static_cast<QObject*>(&engine))}}))
      << harness.errors().join('\n').toStdString();
  const QImage image = harness.grab();
  ASSERT_FALSE(image.isNull());
  // A point near the corner shows the page's background. rgb() leaves out transparency, so only
  // the colour counts.
  EXPECT_EQ(image.pixelColor(4, 4).rgb(), QColor::fromRgba(0xFF0B0812).rgb());
  QTemporaryDir tmp;
  const QString png = renderOut(tmp) + "/root_view.png";
  ASSERT_TRUE(harness.writePng(png));
  EXPECT_GT(QFileInfo(png).size(), 0);
}

TEST(UiEngine, RoutesShowTheirViewsAndKeysReachTheFocusedModel) {
  QTemporaryDir tmp;
  // The colour follows the model's hasFocus, so one property read later shows that focus in C++
  // has reached the QML binding.
  const QString sample = writeQml(tmp, "Sample.qml", R"(
import QtQuick
Rectangle {
    required property QtObject viewModel
    objectName: "sampleView"
    color: viewModel && viewModel.hasFocus ? "#A855F7" : "#191321"
}
)");
  UiEngine engine({"--ignored"});
  ASSERT_TRUE(engine.createView({800, 500}));
  ASSERT_TRUE(QCoro::waitFor(appMain(engine))) << engine.errors().join('\n').toStdString();
  engine.view()->show();

  // Declared before the route, which keeps a pointer to it.
  RecordingModel model;
  auto route = std::make_unique<Route>("sample", Route::Kind::Page, QUrl::fromLocalFile(sample), &model);
  // A focus node outside the tree cannot take focus, so the model's node goes under the route's
  // scope before requestFocus is called.
  model.focusNode().setParent(&route->focusScope());
  auto pushed = engine.navigator().push(std::move(route));
  model.requestFocus();
  QCoreApplication::processEvents();
  QQuickItem* view = findItem(engine.view()->contentItem(), "sampleView");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->property("color").value<QColor>(), QColor("#A855F7"));

  // The X keycode of Enter gives the Enter position whatever the logical key.
  sendKey(engine.view(), QEvent::KeyPress, Qt::Key_Select, 36);
  sendKey(engine.view(), QEvent::KeyPress, Qt::Key_Select, 36);  // not auto-repeat: a second down
  ASSERT_EQ(model.seen.size(), 2u);
  EXPECT_EQ(model.seen[0].physical, hid::Enter);
  EXPECT_EQ(model.seen[0].kind, KeyKind::Down);
  // The final true marks the release as auto-repeat. X11 sends such releases while a key is held,
  // and passing them on would look like the key being let go.
  QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_Select, Qt::NoModifier, 36, 0, 0, QString(), true);
  QCoreApplication::sendEvent(engine.view(), &repeatUp);
  EXPECT_EQ(model.seen.size(), 2u);  // X11's auto-repeat release is dropped

  const QImage frame = engine.view()->grabWindow();
  QTemporaryDir out;
  EXPECT_TRUE(frame.save(renderOut(out) + "/sample_route.png"));
}

namespace {
// Guards g_drawnMax, which the render thread raises through the log sink while the UI thread polls
// it.
std::mutex g_drawnMutex;
// -1 means that no frame has been reported yet.
qint64 g_drawnMax = -1;

// Reads the number behind the prefix, so "[Journey] drawn n=12" gives 12. The number has to end
// the line, as toLongLong returns 0 when other text follows. Keeping the maximum means that a
// lower number arriving late cannot take back what was already reported.
void captureDrawn(platform::LogLevel, const QString& line) {
  static const QString prefix = QStringLiteral("[Journey] drawn n=");
  if (!line.startsWith(prefix)) return;
  std::lock_guard lock(g_drawnMutex);
  g_drawnMax = std::max(g_drawnMax, line.mid(prefix.size()).toLongLong());
}

qint64 drawnMax() {
  std::lock_guard lock(g_drawnMutex);
  return g_drawnMax;
}

// Runs the UI thread until a frame holding the first `traced` route and focus lines is said
// drawn; the render thread says so, however late.
bool waitDrawn(qint64 traced) {
  // Two minutes at most, so a frame that never comes fails the test and does not hang it. The loop
  // must keep processing events, since the animation and the frames depend on the UI thread.
  QElapsedTimer t;
  t.start();
  while (drawnMax() < traced && t.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more after the loop, so a report that came just at the limit still counts.
  return drawnMax() >= traced;
}
}  // namespace

// The journey's screenshots wait for this line: a page that fades in is not yet on screen in
// a frame drawn while it animates, and a focus move that changes no pixel still gets a frame.
TEST(JourneyTrace, AFrameIsSaidDrawnOnceItHoldsTheRouteAfterItsAnimationAndEveryLaterFocusLine) {
  // The log and the sink are set up before the engine exists, so no early line is missed. The
  // inner block destroys the engine and its view while the sink is still in place, and only then
  // is the sink removed.
  setJourneyLogEnabled(true);
  platform::setLogSink(&captureDrawn);
  {
    QTemporaryDir tmp;
    const QString sample = writeQml(tmp, "Sample.qml", R"(
import QtQuick
Rectangle {
    required property QtObject viewModel
    objectName: "sampleView"
    color: "#191321"
}
)");
    UiEngine engine({});
    ASSERT_TRUE(engine.createView({400, 300}));
    ASSERT_TRUE(QCoro::waitFor(appMain(engine))) << engine.errors().join('\n').toStdString();
    engine.view()->show();

    RecordingModel model;
    // The sample QML does not look at focus, so moving focus to this node changes no pixel. That
    // is the case the second half needs.
    FocusNode quiet(QStringLiteral("quiet"));
    quiet.setParent(&model.focusNode());
    auto route = std::make_unique<kit::PageRoute>("sample", QUrl::fromLocalFile(sample), &model,
                                                  kit::PageTransition::tovra, 1500, 0, kit::PageOptions{});
    model.focusNode().setParent(&route->focusScope());
    auto pushed = engine.navigator().push(std::move(route));
    model.requestFocus();
    // The count is read after the push and the focus request, so the awaited frame has to cover
    // the lines of both.
    ASSERT_TRUE(waitDrawn(journey::tracedLines()));
    QQuickItem* view = findItem(engine.view()->contentItem(), "sampleView");
    ASSERT_NE(view, nullptr);
    // The transition acts on the item around the view, so that item's opacity is checked. Anything
    // below 1.0 means the frame was reported while the page was still fading.
    EXPECT_EQ(view->parentItem()->opacity(), 1.0) << "a frame drawn during the page's fade was taken for the page";

    ASSERT_TRUE(quiet.requestFocus());
    // Read after the move, so the count includes its line and the earlier frame cannot satisfy the
    // wait.
    const qint64 moved = journey::tracedLines();
    EXPECT_TRUE(waitDrawn(moved)) << "no frame came after a focus move that changed nothing drawn";
  }
  platform::setLogSink(nullptr);
  setJourneyLogEnabled(false);
}

TEST(TextInputBridge, ModelSeesKeysBeforeTheField) {
  QTemporaryDir tmp;
  const QString root = writeQml(tmp, "FieldRoot.qml", R"(
import QtQuick
import "qrc:/ui/engine/qml"
Rectangle {
    required property QtObject engine
    required property QtObject field
    color: "#0B0812"
    TextFieldBridge { objectName: "bridge"; model: field; width: 300; height: 40 }
}
)");
  UiEngine engine({});
  ASSERT_TRUE(engine.createView({400, 120}));
  TextFieldModel field;
  // Puts the field into the focus tree first: without a place there it could not take focus when
  // editing begins.
  field.focusNode().setParent(&engine.focus().rootScope());
  std::vector<QString> intercepted;
  // Notes each character it is asked about and keeps "b" for itself. Ignored lets the key go on to
  // the text field.
  field.setKeyInterceptor([&](const KeyEvent& e) {
    intercepted.push_back(e.character);
    return e.character == "b" ? KeyResult::Handled : KeyResult::Ignored;
  });
  // The QML root also requires an engine property that is not passed here, so loadRoot has to
  // supply it itself or the load fails.
  ASSERT_TRUE(engine.loadRoot(QUrl::fromLocalFile(root), {{"field", QVariant::fromValue(static_cast<QObject*>(&field))}}))
      << engine.errors().join('\n').toStdString();
  engine.view()->show();
  // Key input goes to the active window's focused item, so activation is requested and the events
  // behind it are processed before any key is sent.
  engine.view()->requestActivate();
  QCoreApplication::processEvents();

  // Not editing: the field takes nothing.
  sendKey(engine.view(), QEvent::KeyPress, Qt::Key_X, 53, "x");
  EXPECT_EQ(field.text(), "");

  ASSERT_TRUE(field.beginEditing());
  EXPECT_TRUE(engine.focus().primaryFocusInsideEditableText());
  // Lets the start of editing reach the QML field before the first key arrives.
  QCoreApplication::processEvents();
  sendKey(engine.view(), QEvent::KeyPress, Qt::Key_A, 38, "a");
  sendKey(engine.view(), QEvent::KeyPress, Qt::Key_B, 56, "b");
  EXPECT_EQ(field.text(), "a");
  // The "x" sent before editing is absent, so the interceptor is asked only while the field is
  // being edited. The "b" is here but not in the text, which shows that the interceptor comes
  // first and can keep a key.
  EXPECT_EQ(intercepted, (std::vector<QString>{"a", "b"}));

  field.endEditing();
  QCoreApplication::processEvents();
  EXPECT_FALSE(engine.focus().primaryFocusInsideEditableText());
  sendKey(engine.view(), QEvent::KeyPress, Qt::Key_C, 54, "c");
  EXPECT_EQ(field.text(), "a");
}

TEST(PlayerProgram, RunsOffscreenAndExitsCleanly) {
  // A fresh home of its own: nothing of the user's is read or written.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Needs no display server, so the program can run on a machine without a screen.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", home.path());
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const QString dir = home.filePath(QString::fromLatin1(var).toLower());
    ASSERT_TRUE(QDir().mkpath(dir));
    // Owner-only access is what the XDG rules demand of the runtime directory. The other
    // directories get the same.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(var, dir);
  }
  p.setProcessEnvironment(env);
  // The last argument is not one the program has to know: it must still start, run and exit with
  // code 0.
  p.start(QString::fromLatin1(OMBRIX_PLAYER_BIN), {"--quit-after-ms", "300", "--some-app-arg"});
  // No limit of our own: the program ends 300 ms after its first frame, however slow the
  // machine is, and the test runner bounds a hang.
  ASSERT_TRUE(p.waitForFinished(-1));
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  EXPECT_FALSE(err.contains("[App] root view")) << err.toStdString();
  // The host registers its plugins in its order, before the application starts.
  qsizetype at = -1;
  for (const char* key : {"crash_reporting", "mpv_video_output", "mpv_video", "url_launcher"}) {
    // The newline ends the match at the full name. Without it "mpv_video" would also be found at
    // the start of "mpv_video_output".
    const qsizetype next =
        err.indexOf(QStringLiteral("[Host] plugin registered: ") + QString::fromLatin1(key) + QLatin1Char('\n'));
    // Each line must come after the one before it. A missing line gives -1, which is never greater
    // than the last position, so it fails here too.
    EXPECT_GT(next, at) << key << "\n" << err.toStdString();
    at = next;
  }
  // The order is checked only when this line was printed. By then, at holds the position of the
  // last plugin's line.
  const qsizetype appStarted = err.indexOf(QStringLiteral("[Device] tier"));
  if (appStarted >= 0) {
    EXPECT_LT(at, appStarted) << err.toStdString();
  }
}

TEST(UiEngine, ReleasingUnusedGraphicsDropsThePicturesNoScreenShowsAndKeepsTheShownOnes) {
  QTemporaryDir tmp;
  const QString root = writeQml(tmp, "PictureRoot.qml", R"(
import QtQuick
Item {
    required property QtObject engine
    Image { objectName: "shown"; source: "image://probe/shown" }
    Image { objectName: "dropped"; x: 20; source: "image://probe/dropped" }
}
)");
  UiEngine engine({});
  ASSERT_TRUE(engine.createView({120, 60}));
  // The engine takes ownership of the provider. It has to be registered before the root is loaded,
  // because the images ask for their sources then.
  engine.qmlEngine()->addImageProvider(QStringLiteral("probe"), new ProbePictures);
  ASSERT_TRUE(engine.loadRoot(QUrl::fromLocalFile(root))) << engine.errors().join('\n').toStdString();
  engine.view()->show();
  (void)engine.view()->grabWindow();  // both drawn: their textures exist
  // The starting point for the counts below: one factory for each of the two pictures.
  ASSERT_EQ(liveProbePictures.load(), 2);

  QQuickItem* dropped = findItem(engine.view()->contentItem(), "dropped");
  ASSERT_NE(dropped, nullptr);
  // An empty URL makes the item let go of its picture while the item itself stays.
  dropped->setProperty("source", QUrl());
  (void)engine.view()->grabWindow();
  // Qt's image cache keeps a picture no item shows for a while.
  ASSERT_EQ(liveProbePictures.load(), 2);

  engine.releaseUnusedGraphics();
  // Only the picture that no item shows is gone. If the count were 0, the one on screen would have
  // been released too.
  EXPECT_EQ(liveProbePictures.load(), 1);
  const QImage frame = engine.view()->grabWindow();
  // The shown picture covers 8 by 8 from the corner, and the other item starts at x 20, so this
  // point can only be red from the shown one.
  EXPECT_EQ(frame.pixelColor(4, 4).rgb(), QColor(Qt::red).rgb());  // the shown one still draws
}
