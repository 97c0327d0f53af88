/*
 * Decodes a reference's token into its title identity afresh on each call, caching nothing.
 */
#include "services/fav/fav_ref.h"

#include "services/fav/identity_codec.h"

namespace ombrix {

std::optional<TitleIdentity> FavRef::identity() const { return IdentityCodec::decode(token); }

}  // namespace ombrix
