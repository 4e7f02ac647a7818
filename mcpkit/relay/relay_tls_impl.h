#pragma once
// Template part of relay_tls.h.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <system_error>

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

namespace zulmo {

template <class Stream>
void verifyRelayHost(Stream& stream, const std::string& host) {
  // An IP address takes no SNI; the certificate's name is checked either way.
  const bool isAddress = host.find_first_not_of("0123456789.:") == std::string::npos;
  // SSL_set_tlsext_host_name without its C cast.
  if (!isAddress && SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME,
                             TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str())) != 1) {
    throw std::system_error(static_cast<int>(::ERR_get_error()),
                            boost::asio::error::get_ssl_category(),
                            "cannot set the TLS server name");
  }
  stream.set_verify_mode(boost::asio::ssl::verify_peer);
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
}

}  // namespace zulmo
