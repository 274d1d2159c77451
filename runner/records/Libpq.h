// libpq, loaded the first time a server is named. A run on the station's
// file alone never maps it, nor the twenty libraries it brings (TLS,
// Kerberos, LDAP), whose binding was most of a start's instructions.
#pragma once

#include <QString>

#include <libpq-fe.h>

// Every function of libpq the records call.
#define ZENTU_LIBPQ_FUNCTIONS(F)                                                                   \
    F(PQclear)                                                                                     \
    F(PQcmdTuples)                                                                                 \
    F(PQconnectPoll)                                                                               \
    F(PQconnectStartParams)                                                                        \
    F(PQconnectionNeedsPassword)                                                                   \
    F(PQconninfo)                                                                                  \
    F(PQconninfoFree)                                                                              \
    F(PQconninfoParse)                                                                             \
    F(PQconsumeInput)                                                                              \
    F(PQdb)                                                                                        \
    F(PQerrorMessage)                                                                              \
    F(PQfinish)                                                                                    \
    F(PQflush)                                                                                     \
    F(PQfreemem)                                                                                   \
    F(PQftype)                                                                                     \
    F(PQgetResult)                                                                                 \
    F(PQgetisnull)                                                                                 \
    F(PQgetlength)                                                                                 \
    F(PQgetvalue)                                                                                  \
    F(PQhost)                                                                                      \
    F(PQisBusy)                                                                                    \
    F(PQnfields)                                                                                   \
    F(PQntuples)                                                                                   \
    F(PQresultErrorField)                                                                          \
    F(PQresultErrorMessage)                                                                        \
    F(PQresultStatus)                                                                              \
    F(PQsendQueryParams)                                                                           \
    F(PQsetErrorVerbosity)                                                                         \
    F(PQsetNoticeProcessor)                                                                        \
    F(PQsetnonblocking)                                                                            \
    F(PQsocket)                                                                                    \
    F(PQstatus)

struct Libpq
{
#define ZENTU_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    ZENTU_LIBPQ_FUNCTIONS(ZENTU_LIBPQ_MEMBER)
#undef ZENTU_LIBPQ_MEMBER
};

// Loads it on the first call, once for every thread: empty, or why it
// cannot be loaded (not installed, or too old for a function).
QString loadLibpq();
// Its functions: only after loadLibpq() came back empty.
const Libpq &pq();
