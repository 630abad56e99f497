# Warnings and the sanitizer build, for every target of the tree.
add_compile_options(-Wall -Wextra)

if(KESTRIN_SANITIZE)
    set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_compile_options(${_san})
    add_link_options(${_san})
endif()

# lld links the many test programs several times faster than the default
# linker; it is used where it is installed.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KESTRIN_HAVE_LLD)
if(KESTRIN_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
endif()
