/* Export and calling-convention macros shared by the public headers. */
#ifndef QELVANO_EXPORT_H
#define QELVANO_EXPORT_H

#if defined(_WIN32)
#  define QELVANO_CALL __stdcall
#  if defined(QELVANO_BUILDING)
#    define QELVANO_VISIBLE __declspec(dllexport)
#  else
#    define QELVANO_VISIBLE __declspec(dllimport)
#  endif
#else
#  define QELVANO_CALL
#  define QELVANO_VISIBLE __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define QELVANO_EXTERN_C extern "C"
#else
#  define QELVANO_EXTERN_C
#endif

/* A plain C entry point with the platform's calling convention for system libraries. */
#define QELVANO_API QELVANO_EXTERN_C QELVANO_VISIBLE

#endif
