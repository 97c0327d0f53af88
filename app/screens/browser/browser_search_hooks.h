/*
 * Keeps two searches side by side and picks one by the kind of section: live queries go to _live
 * and come back as rows in the screen state, while movie and series queries go to _master, whose
 * hits the QML list reads through the properties. The query, the cursor and the focus part are
 * stored in the screen state, so this object has no copy to keep in step. Taps and built rows come
 * back in through the invokable methods.
 */
#pragma once
// The browser's search part (see browser_search_hooks.cpp); its object is the master list's
// view model.
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include <memory>

#include "screens/browser/browser_hooks.h"
#include "screens/browser/browser_search.h"

namespace ombrix {

class BrowserSearchPart final : public QObject, public BrowserSearchHooks {
  Q_OBJECT
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(int cursor READ cursor NOTIFY cursorChanged)
  Q_PROPERTY(int focusPart READ focusPart NOTIFY cursorChanged)
  Q_PROPERTY(bool focused READ focused NOTIFY cursorChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY rowsChanged)
  Q_PROPERTY(bool capped READ capped NOTIFY rowsChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY rowsChanged)
  Q_PROPERTY(QString cappedText READ cappedText NOTIFY rowsChanged)
  Q_PROPERTY(QString chipText READ chipText CONSTANT)

public:
  explicit BrowserSearchPart(BrowserScreenState& state);
  ~BrowserSearchPart() override;

  bool masterActive() const override;
  void onChannelQueryChanged(const QString& text) override;
  void onChannelQuerySubmitted() override;
  void onChannelQueryCleared() override;
  void onChannelSearchFocus() override;
  void resetLiveSearch() override;
  void clearLiveSearchText() override;
  void clearMaster() override;
  void carryCatQueryToMaster() override;
  ui::KeyResult masterKey(ui::LogicalKey key, const ui::KeyEvent& event) override;
  void playMovieHitOnRelease() override;
  QString masterCountText() const override;
  QUrl masterView() const override;
  QObject* masterObject() override { return this; }
  QString masterHitName() const override;
  int masterRowsDrawn() const override { return _rowsDrawn; }
  void dispose() override;

  QVariantList rows() const;
  int cursor() const;
  int focusPart() const;
  bool focused() const;
  bool loading() const;
  bool capped() const;
  QString statusText() const;
  QString cappedText() const;
  QString chipText() const;
  MasterSearchController& master() { return *_master; }
  BrowserLiveSearch& live() { return *_live; }

  Q_INVOKABLE void tapRow(int index);
  Q_INVOKABLE void tapChip(int index);
  Q_INVOKABLE void rowBuilt(int index);

signals:
  void rowsChanged();
  void cursorChanged();

private:
  void rebindMaster();
  void onLiveResults(bool scrollTop);
  void onMasterChanged();
  void onGuardChanged();
  void playHit(int index);
  void jumpToHit(int index);

  // Not owned, and null once the screen state is destroyed, hence the test at the start of most
  // methods.
  QPointer<BrowserScreenState> _state;
  std::unique_ptr<BrowserLiveSearch> _live;
  // Set in the constructor and swapped in one step by rebindMaster, so it is never null between
  // calls.
  std::unique_ptr<MasterSearchController> _master;
  // The section _master was made for. rebindMaster compares it with the section shown.
  QString _masterSection;
  int _rowsDrawn = 0;  // rows built since the hits last changed
};

}  // namespace ombrix
