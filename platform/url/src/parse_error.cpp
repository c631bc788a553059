// Sentences for people about refused addresses.
#include "kaldo/url/parse_error.h"

namespace kaldo::url {

// Turns a ParseError code into a French sentence that can be shown to a user. The switch only
// selects a string literal, so the returned view stays valid for the whole run and nothing is
// allocated.
std::string_view describe(ParseError error) noexcept {
    switch (error) {
    // Text without a usable scheme ends here: in "example.com/a" the slash stops the scheme.
    // "example.com:80" does not, because "example.com" is then read as the scheme.
    case ParseError::missing_scheme:
        return "L’adresse doit commencer par un protocole, par exemple « https:// ».";
    case ParseError::host_missing:
        return "L’adresse ne contient pas de nom d’hôte.";
    case ParseError::host_invalid_code_point:
        return "Le nom d’hôte contient un caractère interdit.";
    case ParseError::domain_to_ascii:
        return "Le nom de domaine n’est pas un nom internationalisé valide.";
    case ParseError::domain_invalid_code_point:
        return "Le nom de domaine contient un caractère interdit.";
    case ParseError::ipv4_too_many_parts:
        return "L’adresse IPv4 compte plus de quatre parties.";
    case ParseError::ipv4_non_numeric_part:
        return "L’adresse IPv4 contient une partie qui n’est pas un nombre.";
    case ParseError::ipv4_out_of_range_part:
        return "L’adresse IPv4 contient un nombre trop grand.";
    case ParseError::ipv6_unclosed:
        return "L’adresse IPv6 n’est pas fermée par « ] ».";
    case ParseError::ipv6_invalid_compression:
        return "L’adresse IPv6 commence par un seul « : ».";
    case ParseError::ipv6_too_many_pieces:
        return "L’adresse IPv6 compte plus de huit groupes.";
    case ParseError::ipv6_multiple_compression:
        return "L’adresse IPv6 contient « :: » plus d’une fois.";
    case ParseError::ipv6_invalid_code_point:
        return "L’adresse IPv6 contient un caractère invalide.";
    case ParseError::ipv6_too_few_pieces:
        return "L’adresse IPv6 compte moins de huit groupes.";
    case ParseError::ipv4_in_ipv6_too_many_pieces:
        return "L’adresse IPv6 compte trop de groupes avant sa partie IPv4.";
    case ParseError::ipv4_in_ipv6_invalid_code_point:
        return "La partie IPv4 de l’adresse IPv6 est mal écrite.";
    case ParseError::ipv4_in_ipv6_out_of_range_part:
        return "La partie IPv4 de l’adresse IPv6 contient un nombre supérieur à 255.";
    case ParseError::ipv4_in_ipv6_too_few_parts:
        return "La partie IPv4 de l’adresse IPv6 compte moins de quatre nombres.";
    // Both bounds are accepted; 65536 is the first value refused.
    case ParseError::port_out_of_range:
        return "Le port doit être compris entre 0 et 65535.";
    // Raised as soon as the bad character is read, before the range check, so "99999x" gives this
    // message.
    case ParseError::port_invalid:
        return "Le port ne doit contenir que des chiffres.";
    }
    // Reached only by a value that matches no case; without a default label, compilers can warn
    // about an unhandled enumerator.
    return "L’adresse est invalide.";
}

}  // namespace kaldo::url
