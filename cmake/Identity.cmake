# The base domain names every shop's site and, reversed, the application identifier
# (and with it the per-user configuration folder), so a bad value must stop the build.
if(KALDO_BASE_DOMAIN STREQUAL "")
  message(FATAL_ERROR "KALDO_BASE_DOMAIN ne peut pas être vide.")
endif()
if(NOT KALDO_BASE_DOMAIN MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "KALDO_BASE_DOMAIN « ${KALDO_BASE_DOMAIN} » contient des caractères "
                      "autres que lettres, chiffres, « - » et « . ».")
endif()
if(KALDO_BASE_DOMAIN MATCHES "^\\." OR KALDO_BASE_DOMAIN MATCHES "\\.$")
  message(FATAL_ERROR "KALDO_BASE_DOMAIN « ${KALDO_BASE_DOMAIN} » ne doit ni commencer "
                      "ni finir par un point.")
endif()

string(REPLACE "." ";" _kaldo_labels "${KALDO_BASE_DOMAIN}")
list(REVERSE _kaldo_labels)
list(APPEND _kaldo_labels desktop)
list(JOIN _kaldo_labels "." KALDO_IDENTIFIER)
message(STATUS "Domaine de base de KALDO : ${KALDO_BASE_DOMAIN}, identifiant : ${KALDO_IDENTIFIER}")
