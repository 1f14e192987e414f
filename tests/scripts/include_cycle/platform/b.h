/*
 * Declares b() alone; a.cpp includes it without calling b().
 */
#pragma once

int b();
