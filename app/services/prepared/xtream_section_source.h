#pragma once
// The section preparer's provider client in the running program: the Xtream client of the
// account (prelude with its retries, the streamed download through "<path>.part", the
// empty-reply test and the per-category fallback).
#include "services/prepared/prepared_section_source.h"

namespace ombrix {

// A factory that builds one Xtream client per preparation.
PreparedSectionSourceFactory xtreamSectionSourceFactory();

}  // namespace ombrix
