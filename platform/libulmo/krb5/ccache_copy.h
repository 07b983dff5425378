// Small Kerberos credential-cache operations that programs outside the
// directory-access library need: the default cache's client, and a copy of
// a cache into a file another process can read.
#ifndef OSTREL_PLATFORM_LIBULMO_CCACHE_COPY_H
#define OSTREL_PLATFORM_LIBULMO_CCACHE_COPY_H

#include <string>

namespace torvic {

// The unparsed client principal of the cache KRB5CCNAME (or the default)
// names; "" when there is none. Needs only libkrb5, so helper programs can
// build it in.
std::string DefaultCCachePrincipal();

// Copies every credential of the cache `from` into the FILE cache `to`
// ("FILE:/path"), made for the same client. Throws KerberosException.
void CopyCCache(const std::string& from, const std::string& to);

}  // namespace torvic

#endif
