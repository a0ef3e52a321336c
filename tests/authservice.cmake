# SPDX-License-Identifier: BSD-3-Clause
# The suite also runs the standalone service program.
add_account_test(authservice)
if(TARGET authservice)
    add_dependencies(testauthservice authservice)
endif()
