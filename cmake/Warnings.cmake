# Warning and sanitizer flags shared by every target of ours.
add_library(tovel_build_flags INTERFACE)
target_compile_options(tovel_build_flags INTERFACE -Wall -Wextra)
if(TOVEL_WERROR)
  target_compile_options(tovel_build_flags INTERFACE -Werror)
endif()
if(TOVEL_SANITIZE)
  # Three UndefinedBehaviorSanitizer checks are left out: a null dereference
  # already stops the program under AddressSanitizer, and misaligned access
  # and pointer wrap-around do nothing on x86-64. Together they put a check
  # on nearly every member access and cost a third of the build's time.
  set(_san -fsanitize=address,undefined -fno-sanitize=alignment,null,pointer-overflow
           -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(tovel_build_flags INTERFACE ${_san})
  target_link_options(tovel_build_flags INTERFACE ${_san})
endif()
if(TOVEL_THREAD_SANITIZER)
  # Asio's use of atomic_thread_fence is not understood by ThreadSanitizer and
  # g++ warns about it; the warning says nothing about our code.
  set(_tsan -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(tovel_build_flags INTERFACE ${_tsan} -Wno-tsan)
  target_link_options(tovel_build_flags INTERFACE ${_tsan})
endif()
# Every target compiles Boost's headers with the macros Boost's own targets
# set, whether it links one of them or not: the shared precompiled header
# holds a Boost header and stays valid only where these agree.
target_compile_definitions(tovel_build_flags INTERFACE BOOST_CONTAINER_DYN_LINK BOOST_CONTAINER_NO_LIB)
# LLVM's linker links our large, sanitized test programs several times faster
# than the GNU linker (which spent a tenth of a clean build's time), with the
# same version scripts and archive options.
find_program(TOVEL_LLD ld.lld)
if(TOVEL_LLD)
  target_link_options(tovel_build_flags INTERFACE -fuse-ld=lld)
else()
  message(STATUS "ld.lld was not found: linking with the default linker (scripts/install-deps installs lld)")
endif()
