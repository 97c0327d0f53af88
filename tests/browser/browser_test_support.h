#pragma once
// Shared by the browser tests: catalogues of live channels and prepared movie sections, a
// section loader over a store of the test's own, and a screen opened in a view harness.
#include "models/playlist_data.h"
#include "platform/app_dirs.h"
#include "screens/browser/browser_screen.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/prepared/prepared_store_reader.h"
#include "services/prepared/prepared_store_writer.h"
#include "ui/engine/navigator.h"
#include "support/overlap_check.h"
#include "support/text_ink_check.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"
#include "ui/images/cached_image_provider.h"
#include "ui/kit/app_status_bar.h"
#include "ui/kit/tv_remote_keys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>

namespace ombrix::browser_test {

inline Channel item(const QString& id, const QString& name, std::optional<QString> group,
                    const QString& type = QStringLiteral("live"), std::optional<QString> logo = std::nullopt) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.streamUrl = QStringLiteral("http://127.0.0.1:9/live/u/p/") + id + QStringLiteral(".ts");
  f.groupTitle = std::move(group);
  f.logoUrl = std::move(logo);
  f.type = type;
  return Channel(f);
}

// Live channels in groups given as (group, count) pairs, named "<group> <n>".
inline PlaylistDataPtr liveData(const QList<QPair<QString, int>>& groups, QList<Channel> extra = {}) {
  auto data = std::make_shared<PlaylistData>();
  int id = 1;
  for (const auto& [group, count] : groups)
    for (int i = 0; i < count; ++i)
      data->liveTv.append(item(QString::number(id++), group.trimmed() + QStringLiteral(" ") + QString::number(i + 1), group));
  data->liveTv.append(extra);
  return data;
}

// A store directory inside the no-backup directory.
class StoreDir {
public:
  StoreDir() : _tmp(platform::AppDirs::noBackup() + QStringLiteral("/browser-XXXXXX")) {}
  QString path() const { return _tmp.path() + QStringLiteral("/prepared"); }

private:
  QTemporaryDir _tmp;
};

// Writes a prepared movie section: `perCategory` titles in each named category, named
// "Title <category> <n>" or "<namePrefix> <n>".
inline PreparedMeta writeMovies(const QString& dir, const QStringList& categories, int perCategory,
                                const QString& section = QStringLiteral("movies"), const QString& namePrefix = {}) {
  PreparedStoreWriter::Input in;
  in.dir = dir;
  in.section = section;
  for (int c = 0; c < categories.size(); ++c) {
    PreparedCategory cat{categories[c], {}};
    for (int i = 0; i < perCategory; ++i) {
      const auto ordinal = std::uint32_t(in.records.size());
      PreparedRecord r;
      r.id = QString::number(1000 + ordinal);
      r.name = namePrefix.isEmpty() ? QStringLiteral("Title %1 %2").arg(c).arg(i, 5, 10, QLatin1Char('0'))
                                    : namePrefix + QStringLiteral(" %1").arg(i);
      r.url = QStringLiteral("http://127.0.0.1:9/movie/u/p/%1.mp4").arg(r.id);
      r.category = categories[c];
      r.type = section == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movie");
      in.records.push_back(r);
      cat.ordinals.push_back(ordinal);
      in.providerOrder.push_back(ordinal);
    }
    in.categories.push_back(cat);
  }
  return PreparedStoreWriter::writeAll(in);
}

// A section loader whose statuses come from the test's store (no account: movies and series
// are prepared sections); live has no stored rows.
inline std::unique_ptr<CatalogSectionLoader> makeLoader(const QString& storeDir,
                                                        const std::function<void(CatalogBackend&)>& more = {}) {
  CatalogBackend backend;
  backend.dbSectionCount = [](QString) -> platform::Task<qint64> { co_return 0; };
  backend.dbLastSyncMs = [](QString) -> platform::Task<std::optional<qint64>> { co_return std::nullopt; };
  backend.preparedMetaOf = [storeDir](QString section) -> platform::Task<std::optional<PreparedMeta>> {
    std::optional<PreparedMeta> meta = PreparedStoreReader::readMetaOnly(storeDir, section);
    co_return meta;
  };
  if (more) more(backend);
  return std::make_unique<CatalogSectionLoader>(std::move(backend));
}

// Makes movies and series the prepared sections of an Xtream account whose preparation is
// `prepare` (the store directory, the section) over the test's store.
using PrepareInto = std::function<platform::Task<PreparedMeta>(QString dir, QString section)>;
inline void preparedAccount(CatalogBackend& b, const QString& storeDir, PreparedCatalogService* prepared,
                            PrepareInto prepare) {
  AuthStatus auth;
  auth.playlistType = QStringLiteral("xtream");
  auth.xtreamUrl = QStringLiteral("http://127.0.0.1:9");
  auth.xtreamUsername = QStringLiteral("u");
  auth.xtreamPassword = QStringLiteral("p");
  b.lastAuth = [auth] { return std::optional<AuthStatus>(auth); };
  b.preparedDir = [storeDir] { return storeDir; };
  b.beginPreparation = [prepared](QString section) { return prepared->beginPreparation(section); };
  b.prepare = [prepare](XtreamCredentials, bool, CatalogBackend::FractionFn, CatalogBackend::PrepStageFn, QString dir,
                        QString section, PreparedWriteLease) { return prepare(std::move(dir), std::move(section)); };
  b.invalidatePrepared = [prepared](QString section) { return prepared->invalidate(std::move(section)); };
  b.deletePrepared = [](QString, PreparedWriteLease) -> platform::Task<void> { co_return; };
  b.dbReplace = [](QString, ChannelList) -> platform::Task<void> { co_return; };
}

// A preparation that writes 30 titles in one category with the store's own writer.
inline platform::Task<PreparedMeta> writtenTitles(QString dir, QString section) {
  co_return writeMovies(dir, {QStringLiteral("Action")}, 30, section);
}

// Runs the loop (and the harness's timers) until pred holds; false after 60 s.
inline bool pumpUntil(const std::function<bool()>& pred, ui::ViewHarness* h = nullptr) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > 60000) return false;
    if (h) {
      h->advance(1);
      h->endFrame();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// A screen over the test's data, loader and store, opened above a bottom route. Its parts are
// the plain defaults (play through the fake player, a held OK toggles the favourite), so the
// keys are tested apart from the search, play and preview parts.
struct ScreenRig {
  explicit ScreenRig(PlaylistDataPtr d = nullptr, qint64 startWallMs = 1'700'000'000'000)
      : h(startWallMs),
        data(std::move(d)),
        savedPlay(std::exchange(BrowserHookFactories::play(), nullptr)),
        savedSearch(std::exchange(BrowserHookFactories::search(), nullptr)),
        savedPreview(std::exchange(BrowserHookFactories::preview(), nullptr)) {
    kit::tvResetActivationMemoryForTests();
    h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
    loader = makeLoader(store.path());
    prepared = std::make_unique<PreparedCatalogService>(store.path());
  }
  void open(ContentSection section, bool focusSearch = false) {
    BrowserPorts ports;
    ports.playlistData = [this] { return data; };
    ports.loader = loader.get();
    ports.prepared = prepared.get();
    ports.isFavorite = [this](const Channel& c) { return favorites.contains(c.streamUrl()); };
    ports.toggleFavorite = [this](const Channel& c) {
      if (!favorites.remove(c.streamUrl())) favorites.insert(c.streamUrl());
    };
    ports.openPlayer = [this](Channel c) -> platform::Task<void> {
      played.append(c);
      co_return;
    };
    ports.storeName = [] { return QStringLiteral("Aurora TV"); };
    ports.appStatus = &status;
    if (morePorts) morePorts(ports);
    screen = std::make_unique<BrowserScreenState>(section, focusSearch, ports,
                                                  BrowserDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()});
    screen->open();
    h.endFrame();
    h.endFrame();
  }
  ~ScreenRig() {
    screen.reset();
    BrowserHookFactories::play() = savedPlay;
    BrowserHookFactories::search() = savedSearch;
    BrowserHookFactories::preview() = savedPreview;
  }
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) {
      h.endFrame();
      QCoreApplication::processEvents();
    }
  }

  ui::ViewHarness h;
  StoreDir store;
  PlaylistDataPtr data;
  BrowserHookFactories::PlayFactory savedPlay;
  BrowserHookFactories::SearchFactory savedSearch;
  BrowserHookFactories::PreviewFactory savedPreview;
  std::unique_ptr<CatalogSectionLoader> loader;
  std::unique_ptr<PreparedCatalogService> prepared;
  std::unique_ptr<BrowserScreenState> screen;
  QSet<QString> favorites;
  QList<Channel> played;
  kit::AppStatusState status;
  std::function<void(BrowserPorts&)> morePorts;  // ports a test adds (the guide's, say)
};

// Renders the screen left to right and mirrored; the PNGs are kept under OMBRIX_RENDER_OUT.
inline void renderBoth(QObject* viewModel, QSize size, const QString& name,
                       const std::function<void(QQuickItem*, bool)>& check = {}) {
  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  QTemporaryDir tmp;
  for (int rtl = 0; rtl < 2; ++rtl) {
    ui::RenderHarness harness{size};
    harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                       new ui::CachedImageProvider);
    const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
    ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue(viewModel)},
                                    {"view", BrowserScreenState::viewUrl()},
                                    {"rtl", rtl == 1}}))
        << harness.errors().join('\n').toStdString();
    harness.grab();
    const QImage image = harness.grab();
    EXPECT_EQ(image.size(), size);
    image.save((out.isEmpty() ? tmp.path() : out) +
               QStringLiteral("/browser_%1_%2x%3%4.png").arg(name).arg(size.width()).arg(size.height()).arg(rtl ? "_rtl" : ""));
    if (check) check(harness.view()->rootObject(), rtl == 1);
    const QStringList over = render_check::overlaps(harness.view()->rootObject());
    EXPECT_TRUE(over.isEmpty()) << (rtl ? "mirrored: " : "") << over.join(QStringLiteral("; ")).toStdString();
    const QStringList off = render_check::misplacedTexts(harness.view()->rootObject());
    EXPECT_TRUE(off.isEmpty()) << (rtl ? "mirrored: " : "") << off.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
  }
}

// Five movies named "Star Voyage <n>" in the program's prepared store, where master search
// reads a prepared section; written once per test program.
inline void storeStarVoyages() {
  static const bool written = [] {
    writeMovies(PreparedCatalogService::instance().dirPath(), {QStringLiteral("Action")}, 5, QStringLiteral("movies"),
                QStringLiteral("Star Voyage"));
    return true;
  }();
  (void)written;
}

inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* hit = findItem(child, name)) return hit;
  return nullptr;
}

}  // namespace ombrix::browser_test
