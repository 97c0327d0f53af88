#pragma once
// Turns the movies or series section of an Xtream account into the section's prepared
// store. The UI side fetches the prelude, streams the provider's list into a raw file in
// the temporary directory (one request per category when the whole-section reply is empty)
// and hands the file to a background worker, which writes the store; stages and fractions
// go back to the caller. A preparation holds a write lease for its section: once a newer
// preparation, a switch or a deletion took the section over, its worker never moves files
// into place.
#include <QString>

#include <functional>

#include "platform/async.h"
#include "services/prepared/prepared_format.h"
#include "services/prepared/prepared_section_source.h"
#include "services/prepared/prepared_store_writer.h"

namespace ombrix {

enum class PrepareStage { checking, categories, downloading, preparing, ready };
// "checking", "categories", "downloading", "preparing", "ready".
QString toString(PrepareStage stage);

class SectionPreparer {
 public:
  using OnFraction = std::function<void(const QString& stage, double fraction)>;
  using OnStage = std::function<void(PrepareStage stage, qint64 received, qint64 total)>;

  // The process-wide provider client factory (set where the composition root knows it).
  static void setDefaultSourceFactory(PreparedSectionSourceFactory factory);
  static PreparedSectionSourceFactory defaultSourceFactory();

  explicit SectionPreparer(PreparedSectionSourceFactory factory = defaultSourceFactory());

  // Answers the meta of the written store, or fails with the error that stopped it. A null
  // lease is replaced by a new one taken at the start.
  platform::Task<PreparedMeta> prepare(PreparedAccount account, bool forceRefresh, OnFraction onFraction,
                                       OnStage onStage, QString preparedDir, QString section,
                                       PreparedWriteLease lease = {});

  // "tvr_<section>_raw.json" in the temporary directory.
  static QString rawPathFor(const QString& temporaryDir, const QString& section);
  // Deletes every file of the directory whose name begins with "tvr_<section>_raw".
  static void sweepRawLeftovers(const QString& temporaryDir, const QString& section);

 private:
  PreparedSectionSourceFactory _factory;
};

}  // namespace ombrix
