# Warnings and the sanitizer build, for every target of the tree.
add_compile_options(-Wall -Wextra)

if(KESTRIN_SANITIZE)
    set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_compile_options(${_san})
    add_link_options(${_san})
endif()
