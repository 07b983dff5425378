// Whether this process runs inside a container.
#ifndef OSTREL_MIRX_CONTAINER_CHECK_H
#define OSTREL_MIRX_CONTAINER_CHECK_H

// True when the container runtime's marker file is a regular file:
// "/.dockerenv" (Docker) or "/run/.containerenv" (Podman).
bool IsDockerContainer();

#endif
