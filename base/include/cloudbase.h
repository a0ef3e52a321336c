// SPDX-License-Identifier: BSD-3-Clause
#pragma once

/** Operation kind handed to CloudErrorDescription(); the account library passes OP_DEFAULT. */
enum ErrOpType {
    OP_DEFAULT = 0,
    OP_UPLOAD = 1,
    OP_DOWNLOAD = 2,
    OP_SYNC = 3,
};
