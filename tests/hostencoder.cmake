# SPDX-License-Identifier: BSD-3-Clause
# The suite supplies its own Encode_Decode: exported from the executable, it takes the place
# of the reference host's for the library, as a host's own encoder does.
add_account_test(hostencoder)
set_target_properties(testhostencoder PROPERTIES ENABLE_EXPORTS ON)
