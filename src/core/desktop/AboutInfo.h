#pragma once
// Who makes the program and how to reach them: shown in the About box and
// used by both mail links. Change them here only. Texts are UTF-8. The
// addresses are under a reserved domain until the maker has real ones, so no
// mail can reach a stranger. The About box was laid out for short texts:
// longer ones push the items after them along.

namespace brenvik::about {

inline constexpr const char *SupportEmail = "bugs@brenvik.test";
inline constexpr const char *WebAddress = "brenvik.test";
inline constexpr const char *AuthorName = "Олег Северов";
inline constexpr const char *AuthorRegion = "Архангельская область";
// The messenger whose accounts the program keeps, and the author's own number
// in it.
inline constexpr const char *MessengerService = "ICQ";
inline constexpr const char *MessengerNumber = "7212345";

} // namespace brenvik::about
