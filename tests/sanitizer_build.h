// Which sanitizer a test program is built with, for the tests whose limits
// differ under one: TRELM_TEST_ASAN under AddressSanitizer, TRELM_TEST_TSAN
// under ThreadSanitizer (gcc and clang alike).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TRELM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELM_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TRELM_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRELM_TEST_TSAN 1
#endif
#endif
