import { bootWindow } from '../lib/boot';
import { DictationCard } from './card/DictationCard';
import '../styles/notetaker.css';

void bootWindow(DictationCard);
