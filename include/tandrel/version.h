// The version of Tandrel that these headers belong to. The build takes its own version from here.
#ifndef TANDREL_VERSION_H
#define TANDREL_VERSION_H

#define TANDREL_VERSION_MAJOR 0
#define TANDREL_VERSION_MINOR 1
#define TANDREL_VERSION_PATCH 0
#define TANDREL_VERSION "0.1.0"

#endif
