#pragma once
/*
 * What an app's launcher and the runtime library it loads agree on. Plain C:
 * the launcher and the runtime each carry their own copy of every platform
 * type, so nothing but C data and C functions crosses between them.
 *
 * A runtime bundle names its principal class under "NSPrincipalClass" in its
 * Info.plist; its library exports that class as a `TovelPrincipalClass`
 * under the name made of TOVEL_PRINCIPAL_CLASS_SYMBOL_PREFIX and the class
 * name ("TovelPrincipalClass_TovelRuntimeEntry").
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the layout or meaning of the structures below changes. */
#define TOVEL_RUNTIME_ENTRY_ABI 1u

#define TOVEL_PRINCIPAL_CLASS_SYMBOL_PREFIX "TovelPrincipalClass_"

/* "startWithAppBundle:": the app bundle's folder and the runtime library's
   verified real path. Any result is ignored. */
typedef void (*TovelStartWithAppBundle)(const char* appBundlePath, const char* runtimeLibraryPath);

typedef struct TovelPrincipalClass {
  /* TOVEL_RUNTIME_ENTRY_ABI of the runtime that exports it. */
  uint32_t abi;
  /* The class's name. */
  const char* name;
  /* The root of the class's ancestry: "NSObject" for every usable entry. */
  const char* rootClassName;
  /* The class method for a selector ("startWithAppBundle:"), or null when
     the class does not answer it. */
  TovelStartWithAppBundle (*classMethodForSelector)(const char* selector);
  /* Runs the shared application's event loop, which the runtime created in
     its start call, and returns when it ends. */
  int (*runApplication)(void);
} TovelPrincipalClass;

#ifdef __cplusplus
}
#endif
