// The host's side of the PAM tests: a passwd file and account mappings.
// localjoe is mapped to alice, lostjoe to a directory account that does not
// exist; localonly is only local; bob is also a local account, of another
// uid; alicetwin holds alice's uid.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_DC_PAM_FIXTURE_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_DC_PAM_FIXTURE_H

namespace pamtest {

inline constexpr char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "localjoe:x:2001:2001:Joe:/home/localjoe:/bin/sh\n"
    "localonly:x:2002:2002::/home/localonly:/bin/sh\n"
    "lostjoe:x:2003:2003::/home/lostjoe:/bin/sh\n"
    "bob:x:3002:3000::/home/bob:/bin/sh\n"
    "alicetwin:x:10001:3000::/home/alicetwin:/bin/sh\n";

inline constexpr char kMappings[] =
    "pam.mapuser.localjoe: alice\n"
    "pam.mapuser.lostjoe: nosuchaduser\n";

}  // namespace pamtest

#endif
