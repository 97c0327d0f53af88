/*
 * Supplies the data side of the phone browser from plain fields and drives the Qt event loop its
 * coroutines resume on. A test fills FakeBackend's public fields, the page calls the overrides,
 * and these answer from the fields as they stand at that moment. Where a gate is installed the
 * coroutine suspends on it: the test sets the gate and then pumps until the page has taken the
 * result. Changing a field emits nothing, so a running page has to be told through notifyChanged.
 */
#pragma once
// Shared by the phone browser tests: a backend of the test's own whose answers can be held
// back (to deliver results out of order), paged listings that count their reads, and items.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include <functional>
#include <memory>

#include "platform/async_event.h"
#include "screens/phone_browser/phone_browser_backend.h"

namespace ombrix::phone_test {

// The id is part of the stream address, so different ids give different addresses. That matters
// because FakeBackend keeps favourites by address.
inline Channel item(const QString& id, const QString& name, std::optional<QString> group,
                    const QString& type = QStringLiteral("live")) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.streamUrl = QStringLiteral("http://127.0.0.1:9/live/u/p/") + id + QStringLiteral(".ts");
  f.groupTitle = std::move(group);
  f.type = type;
  return Channel(f);
}

inline ChannelList items(int n, const QString& prefix = QStringLiteral("Item"),
                         const QString& type = QStringLiteral("live")) {
  ChannelList out;
  // items(2) gives ids Item0 and Item1 with the names "Item 0" and "Item 1", none of them in a
  // group.
  for (int i = 0; i < n; ++i) out.append(item(prefix + QString::number(i), prefix + QStringLiteral(" ") + QString::number(i), std::nullopt, type));
  return out;
}

// Runs the loop until pred holds; false after 20 s.
inline bool pumpUntil(const std::function<bool()>& pred) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > 20000) return false;
    // Handles events for at most 5 ms a pass, so pred and the time limit are looked at again soon
    // even when events keep coming.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}
// Runs a fixed number of passes without waiting for anything. It suits checks that something does
// not happen, where there is no condition to wait for.
inline void pump(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A paged listing of `total` items; each read waits for its own gate when `hold` is set.
class PagedListing final : public PhoneListing {
public:
  explicit PagedListing(int total, bool hold = false) : _total(total), _hold(hold) {}
  int total() const override { return _total; }
  // A gate is added for every read, held or not, so gates[i] belongs to reads[i]. Setting gates[1]
  // before gates[0] delivers the second page first.
  platform::Task<ChannelList> read(int offset, int count) override {
    reads.append(offset);
    auto gate = std::make_shared<AsyncEvent>();
    gates.append(gate);
    if (_hold) {
      auto waiting = gate->wait();
      co_await waiting;
    }
    // Looked at after the gate, so a test can decide on the failure while the read is held. It
    // clears itself, and the next read succeeds.
    if (failNext) {
      failNext = false;
      throw std::runtime_error("read failed");
    }
    ChannelList out;
    // The last page is cut at the total: with 45 items, offset 40 and count 20 give rows 40 to 44.
    // An offset past the end gives an empty list.
    for (int i = offset; i < std::min(_total, offset + count); ++i)
      out.append(item(QString::number(i), QStringLiteral("Row ") + QString::number(i), std::nullopt, QStringLiteral("movie")));
    co_return out;
  }
  QList<int> reads;
  QList<std::shared_ptr<AsyncEvent>> gates;
  bool failNext = false;

private:
  int _total;
  bool _hold;
};

class FakeBackend final : public PhoneBrowserBackend {
public:
  PhoneSectionState state = PhoneSectionState::ready();
  // What stateOf answers once a load was requested (none: `state`).
  std::optional<PhoneSectionState> stateAfterRequest;
  bool requestAnswer = true;
  QList<bool> requests;  // the force flag of each request
  PhoneDataToken token;
  QStringList names;
  int namesCalls = 0;
  bool failNames = false;
  QHash<PhoneCat, int> counts;
  int countsCalls = 0;
  QHash<PhoneCat, PhoneListingPtr> listings;
  QList<PhoneCat> listingCalls;
  // Holds listing answers back until released (by category selector).
  QHash<PhoneCat, std::shared_ptr<AsyncEvent>> listingGates;
  PhoneProgress progressMap;
  QSet<QString> favourites;
  int prepareCalls = 0;
  std::optional<PageFetch> fetch;

  PhoneSectionState stateOf(ContentSection, bool requested) override {
    if (requested && stateAfterRequest) return *stateAfterRequest;
    return state;
  }
  bool requestLoad(ContentSection, bool force) override {
    requests.append(force);
    return requestAnswer;
  }
  PhoneDataToken dataToken(ContentSection) override { return token; }
  platform::Task<QStringList> categoryNames(ContentSection) override {
    ++namesCalls;
    // Thrown inside the coroutine, so it surfaces where the task is awaited. Unlike failNext, this
    // stays on until the test clears it.
    if (failNames) throw std::runtime_error("names failed");
    QStringList out = names;
    co_return out;
  }
  platform::Task<QHash<PhoneCat, int>> categoryCounts(ContentSection) override {
    ++countsCalls;
    QHash<PhoneCat, int> out = counts;
    co_return out;
  }
  platform::Task<PhoneListingPtr> listing(ContentSection, PhoneCat cat) override {
    listingCalls.append(cat);
    // A category without a gate yields a null pointer here and is answered at once. The call is
    // logged before the wait, so a test can see a request that is still held.
    if (auto gate = listingGates.value(cat)) {
      auto waiting = gate->wait();
      co_await waiting;
    }
    // Read after the gate, so the listing can be swapped while the answer is held. A category with
    // no entry gets an empty listing, not null.
    PhoneListingPtr out = listings.value(cat);
    if (!out) out = std::make_shared<PhoneListListing>();
    co_return out;
  }
  platform::Task<PhoneProgress> progress(ContentSection) override {
    PhoneProgress out = progressMap;
    co_return out;
  }
  bool isFavourite(const Channel& c) override { return favourites.contains(c.streamUrl()); }
  platform::Task<void> toggleFavourite(Channel c) override {
    // remove() reports whether the address was present, so a favourite is taken out and anything
    // else is put in.
    if (!favourites.remove(c.streamUrl())) favourites.insert(c.streamUrl());
    co_return;
  }
  std::optional<PageFetch> masterFetch(ContentSection) override { return fetch; }
  platform::Task<void> prepareSearch(ContentSection) override {
    ++prepareCalls;
    co_return;
  }
  void notifyChanged() { emit changed(); }
};

}  // namespace ombrix::phone_test
