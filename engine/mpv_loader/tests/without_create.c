/* A shared library that is not libmpv: it lacks mpv_create. */
unsigned long mpv_client_api_version(void) { return 0; }
