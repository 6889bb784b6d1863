// SPDX-License-Identifier: MIT
// Whether the decoders use their block forms. Each operation has an exact
// form, a few lines that state the rule byte by byte, and may have block
// forms that do the same work in words and vector blocks where the line
// allows; every block form is entered under one guard and leaves anything
// else to the exact form. A build with QF_PLAIN_FORMS defined runs the exact
// forms alone, as a second oracle for the block forms.
#pragma once

namespace qf {

#ifdef QF_PLAIN_FORMS
inline constexpr bool kBlockForms = false;
#else
inline constexpr bool kBlockForms = true;
#endif

}  // namespace qf
