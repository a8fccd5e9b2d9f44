#pragma once
// Who makes the program and how to reach them: shown in the About box and
// used by both mail links. Change them here only. Texts are UTF-8.

namespace brenvik::about {

inline constexpr const char *SupportEmail = "bugs@brenvik.example";
inline constexpr const char *WebAddress = "brenvik.example";
inline constexpr const char *AuthorName = "Олег Северов";
inline constexpr const char *AuthorRegion = "Архангельская область";
// The messenger whose accounts the program keeps, and the author's own number
// in it.
inline constexpr const char *MessengerService = "ICQ";
inline constexpr const char *MessengerNumber = "123456789";

} // namespace brenvik::about
