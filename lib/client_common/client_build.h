// The two builds of the client support share sources: the directory-client
// build (CLIENT_DIRECTORY) puts their C++ names in a namespace of its own, so
// that a program holding both (through libraries it links) keeps them apart.
#ifndef OSTREL_LIB_CLIENT_COMMON_CLIENT_BUILD_H
#define OSTREL_LIB_CLIENT_COMMON_CLIENT_BUILD_H

#ifdef CLIENT_DIRECTORY
#define CLIENT_BUILD_BEGIN inline namespace client_directory {
#define CLIENT_BUILD_END }
#else
#define CLIENT_BUILD_BEGIN
#define CLIENT_BUILD_END
#endif

#endif
