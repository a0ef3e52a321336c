# SPDX-License-Identifier: BSD-3-Clause
# account_install_pkgconfig(name): configures cmake/<name>.pc.in and installs it. The prefix is
# taken relative to the .pc file, so the package still works after `--prefix DIR` or a move.
function(account_install_pkgconfig name)
    set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_PREFIX}/${pcdir} ${CMAKE_INSTALL_PREFIX})
    string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCDIR "${PC_PREFIX_FROM_PCDIR}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in
        ${CMAKE_CURRENT_BINARY_DIR}/${name}${ACCOUNT_NAME_SUFFIX}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}${ACCOUNT_NAME_SUFFIX}.pc DESTINATION ${pcdir})
endfunction()
